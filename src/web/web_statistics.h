#pragma once
// The web server's part of an hourly statistics slot: its running totals as
// differences to an earlier record, the two means taken out of its running
// means, and the levels of the moment.
#include <atomic>
#include <cstdint>

#include "foundation/cache/cache_statistics.h"

namespace vantorel {

struct WebStatistics {
  uint64_t requests = 0;             // requests served
  uint64_t frequests = 0;            // requests answered with a file
  uint64_t xmlrequests = 0;          // actions requests
  uint64_t sessions_started = 0;     // web sessions started
  uint64_t compressed = 0;           // answers sent compressed; samples of compression
  uint64_t compression = 0;          // mean compression of those answers
  uint64_t uniq_users = 0;           // distinct users seen since the set was last emptied
  uint64_t disposed = 0;             // bytes the page cache's purges freed
  uint64_t download = 0;             // Content-Length of every other counted answer
  uint64_t session_lasts = 0;        // mean session duration, weighted by sessions_terminated
  uint64_t sessions_terminated = 0;  // web sessions ended
  uint64_t xmldownload = 0;
  uint64_t soapdownload = 0;
  uint64_t filedownload = 0;
  uint64_t bigdownload = 0;       // bytes of the pieces the static-file sender wrote
  uint16_t sockets = 0;           // busy connections at the moment of the snapshot
  uint16_t waiting = 0;           // waiting request workers at that moment
  NSquemot::StatValue web_cache;  // the page cache

  // Adds a later record in: totals add, the means are weighted by their
  // sample counts, the levels and the users seen are taken from `other`.
  void Accumulate(const WebStatistics& other) {
    using NSquemot::SaturatingAdd;
    requests = SaturatingAdd(requests, other.requests);
    frequests = SaturatingAdd(frequests, other.frequests);
    xmlrequests = SaturatingAdd(xmlrequests, other.xmlrequests);
    sessions_started = SaturatingAdd(sessions_started, other.sessions_started);
    compression = NSquemot::WeightedMean(compressed, compression, other.compressed, other.compression);
    compressed = SaturatingAdd(compressed, other.compressed);
    uniq_users = other.uniq_users;
    disposed = SaturatingAdd(disposed, other.disposed);
    download = SaturatingAdd(download, other.download);
    session_lasts =
        NSquemot::WeightedMean(sessions_terminated, session_lasts, other.sessions_terminated, other.session_lasts);
    sessions_terminated = SaturatingAdd(sessions_terminated, other.sessions_terminated);
    xmldownload = SaturatingAdd(xmldownload, other.xmldownload);
    soapdownload = SaturatingAdd(soapdownload, other.soapdownload);
    filedownload = SaturatingAdd(filedownload, other.filedownload);
    bigdownload = SaturatingAdd(bigdownload, other.bigdownload);
    sockets = other.sockets;
    waiting = other.waiting;
    web_cache.Merge(other.web_cache);
  }
  bool operator==(const WebStatistics&) const = default;
};

// The web site's running counts of requests, added atomically by the request
// loop; the download totals are the answer writers' byte counters.
struct WebTotals {
  std::atomic<uint64_t> requests{0};     // every request answered
  std::atomic<uint64_t> frequests{0};    // answered with a file
  std::atomic<uint64_t> xmlrequests{0};  // actions requests
};

}  // namespace vantorel
