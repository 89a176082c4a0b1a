#pragma once
// The statements one connection sends, as the test cluster's server log
// records them: one line per round trip, the text behind "LOG:  ". The
// cluster logs every statement; Watch also sets log_statement for the
// connection, so that the reading holds on a cluster that does not.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "database/database.h"
#include "live_cluster.h"

namespace vantorel::test_support {

class StatementLog {
 public:
  // Watches `db`'s backend from the log's present end on.
  void Watch(const LiveCluster& cluster, Database& db) {
    ASSERT_FALSE(cluster.server_log.empty());
    path_ = cluster.server_log;
    ASSERT_TRUE(db.ExecDirect(nullptr, u"SET log_statement = 'all'"));
    ASSERT_TRUE(db.ResetStatement(nullptr, false));
    SQLINTEGER pid = 0;
    SQLLEN indicator = 0;
    ASSERT_TRUE(db.ExecDirect(nullptr, u"SELECT pg_backend_pid()") &&
                db.BindCol(nullptr, 1, SQL_C_SLONG, &pid, 0, &indicator) && db.Fetch(nullptr));
    ASSERT_TRUE(db.ResetStatement(nullptr, false));
    marker_ = "[" + std::to_string(pid) + "] LOG:  ";
    offset_ = std::filesystem::file_size(path_);
  }

  // Watches the backend of process id `backend_id` from the log's present
  // end on, for a connection that may not set log_statement itself (a role
  // login); the cluster logs every statement.
  void WatchBackend(const LiveCluster& cluster, int32_t backend_id) {
    ASSERT_FALSE(cluster.server_log.empty());
    path_ = cluster.server_log;
    marker_ = "[" + std::to_string(backend_id) + "] LOG:  ";
    offset_ = std::filesystem::file_size(path_);
  }

  // The statements sent since the last look (or since Watch).
  std::vector<std::string> SinceLastLook() {
    std::ifstream file(path_, std::ios::binary);
    file.seekg(static_cast<std::streamoff>(offset_));
    std::vector<std::string> sent;
    std::string line;
    while (std::getline(file, line)) {
      if (file.eof()) break;  // a line still being written is read next time
      offset_ += line.size() + 1;
      const std::size_t at = line.find(marker_);
      if (at != std::string::npos) sent.push_back(line.substr(at + marker_.size()));
    }
    return sent;
  }

 private:
  std::string path_;
  std::string marker_;
  std::size_t offset_ = 0;
};

// How many times `needle` occurs in `lines`.
inline std::size_t Occurrences(const std::vector<std::string>& lines, const std::string& needle) {
  std::size_t count = 0;
  for (const std::string& line : lines) {
    for (std::size_t at = line.find(needle); at != std::string::npos; at = line.find(needle, at + needle.size())) {
      ++count;
    }
  }
  return count;
}

}  // namespace vantorel::test_support
