// The transport providers of the SMS store: registration, removal, the
// round-robin wake, queuing and the routes.
#include "sms/provider/sms_transport_provider.h"
#include "sms/sms_spooler.h"

namespace vantorel {

bool SMSSpooler::AddProvider(SMSTransportProvider* provider) {
  if (provider == nullptr) return false;
  const NSquemot::ScopedWriteHold hold(*this);
  const int64_t id = provider->Id();
  if (id == SMSTransportProvider::kUnsetId) return false;
  RegistryEntry& entry = registry_[id];
  if (entry.provider != nullptr) return false;  // a live provider has this id
  const std::u16string* name = provider->Name();
  entry.name = name != nullptr ? std::optional<std::u16string>(*name) : std::nullopt;
  entry.provider = provider;
  bool filled_gap = false;
  for (SMSTransportProvider*& slot : providers_) {
    if (slot == nullptr) {
      slot = provider;
      filled_gap = true;
      break;
    }
  }
  if (!filled_gap) {
    providers_.push_back(provider);
    SetFlags(kSingleProvider);
  }
  // While not loaded there is no Outbox; the folder comes with the next
  // registration after a load.
  if (outbox_ != nullptr && name != nullptr) {
    const NSquemot::ScopedWriteHold outbox(*outbox_);
    if (outbox_->FindSubfolder(*name, SMSFolder::kNoLock) == nullptr) {
      SMSFolder* folder = outbox_->CreateSubfolder(static_cast<uint64_t>(NextFolderId()), *name);
      if (folder != nullptr) {
        folder->SetFlags(SMSFolder::kProviderFolder);
        (void)folder->Save();  // a failed save leaves the store dirty for the flush
        folder->UnlockWrite();
      }
    }
  }
  provider->set_owner(this);
  if (filled_gap) (void)CountProviders();
  return true;
}

bool SMSSpooler::RemoveProvider(int index, int delete_mode) {
  SMSTransportProvider* provider = nullptr;
  {
    const NSquemot::ScopedWriteHold hold(*this);
    if (index < 0 || static_cast<size_t>(index) >= providers_.size()) return false;
    provider = providers_[static_cast<size_t>(index)];
    if (provider == nullptr) return false;
    if (!provider->Close()) return false;
    providers_[static_cast<size_t>(index)] = nullptr;
    (void)CountProviders();
    const auto entry = registry_.find(provider->Id());
    if (entry != registry_.end() && entry->second.provider == provider) entry->second.provider = nullptr;
  }
  if (delete_mode > 0 || (delete_mode == -128 && (flags() & kOwnsProviders) != 0)) delete provider;
  return true;
}

bool SMSSpooler::RemoveAllProviders() {
  const NSquemot::ScopedWriteHold hold(*this);
  bool all = true;
  for (size_t index = 0; index < providers_.size(); ++index) {
    if (providers_[index] != nullptr && !RemoveProvider(static_cast<int>(index), -128)) all = false;
  }
  if (all) providers_.clear();
  return all;
}

uint16_t SMSSpooler::CountProviders() {
  // The write lock: callers that hold it re-enter it (a read hold would
  // wait for their own write hold).
  const NSquemot::ScopedWriteHold hold(*this);
  uint16_t count = 0;
  for (const SMSTransportProvider* provider : providers_) count = static_cast<uint16_t>(count + (provider != nullptr));
  if (count == 1) SetFlags(kSingleProvider);
  return count;
}

void SMSSpooler::ForEachProvider(const std::function<void(SMSTransportProvider&)>& visit) {
  const NSquemot::ScopedReadHold hold(*this);
  for (SMSTransportProvider* provider : providers_) {
    if (provider != nullptr) visit(*provider);
  }
}

bool SMSSpooler::Kick() {
  const NSquemot::ScopedReadHold hold(*this);
  const size_t count = providers_.size();
  bool woken = false;
  for (size_t step = 0; step < count; ++step) {
    // Kicks run side by side under the read lock: each step claims its
    // position and moves it on in one exchange.
    uint16_t seen = round_robin_.load();
    uint16_t position = 0;
    do {
      position = seen >= count ? 0 : seen;
    } while (!round_robin_.compare_exchange_weak(seen, static_cast<uint16_t>((position + 1) % count)));
    SMSTransportProvider* provider = providers_[position];
    if (provider != nullptr && provider->IsOpen()) {
      provider->Wake();
      woken = true;
    }
  }
  return woken;
}

SMSFolder* SMSSpooler::DefaultRoute(SMSFolder* folder, SMSMessage& /*message*/) {
  if (folder != nullptr) folder->LockWritePreferred();
  return folder;
}

bool SMSSpooler::Send(std::unique_ptr<SMSMessage>& message) {
  if (!message || outbox_ == nullptr) return false;
  // Toggling the type's low bit turns a new message into an outgoing one.
  constexpr uint8_t kTypeLowBit = SMSMessage::kOutgoing << SMSMessage::kTypeShift;
  if (message->Has(kTypeLowBit)) {
    message->ClearFlags(kTypeLowBit);
  } else {
    message->SetFlags(kTypeLowBit);
  }
  SMSMessage& queued = *message;
  SMSFolder* folder = outbox_route(outbox_, queued);
  if (folder == nullptr) return false;
  if (folder->AddMessage(message, SMSFolder::kWriteHeld) == nullptr) {
    folder->UnlockWrite();
    return false;  // its id is already queued: the caller keeps it
  }
  folder->UnlockWrite();
  queued.UnlockWrite();
  if (folder == outbox_ || folder->parent() == nullptr) return Kick();
  const SMSFolder* below_top = folder;
  while (below_top->parent() != nullptr && below_top->parent()->parent() != nullptr) below_top = below_top->parent();
  {
    const NSquemot::ScopedReadHold hold(*this);
    for (SMSTransportProvider* provider : providers_) {
      const std::u16string* name = provider != nullptr ? provider->Name() : nullptr;
      if (name != nullptr && *name == below_top->name()) {
        if (provider->IsOpen()) provider->Wake();
        return true;
      }
    }
  }
  return Kick();
}

bool SMSTransportProvider::MoveToSent(SMSMessage& message) {
  SMSSpooler* spooler = owner();
  if (spooler == nullptr) return false;
  SMSFolder* target = spooler->sent_route(spooler->sent(), message);
  SMSFolder* from = message.folder;
  if (from != nullptr) {
    std::unique_ptr<SMSMessage> taken = from->TakeMessage(message.id, false);
    if (taken) {
      taken->ClearFlags(SMSMessage::kStored);
      if (target == nullptr || target->AddMessage(taken, SMSFolder::kWriteHeld) == nullptr) {
        taken->SetFlags(SMSMessage::kStored);
        (void)from->AddMessage(taken, SMSFolder::kTakeWrite);
      }
    }
  }
  if (message.event) message.event->Set();
  if (target != nullptr) target->UnlockWrite();
  return true;
}

bool SMSTransportProvider::ApplyStatusReport(int64_t reference, const std::string& phone, uint8_t status,
                                             int64_t discharge) {
  SMSSpooler* spooler = owner();
  if (spooler == nullptr) return false;
  const SmsReportKey key{reference, phone};
  SMSMessage* message = spooler->FindReportTarget(Id(), key);
  if (message == nullptr) return false;
  // The entry's reference keeps the message until ResolveReport; the
  // message is let go before the store's lock is taken again.
  message->LockWrite();
  message->status = status;
  message->received = discharge;
  message->SetFlags(SMSMessage::kReport);
  if (message->folder != nullptr && message->folder->TopKind() != SMSFolder::kSent) {
    (void)MoveToSent(*message);
  } else {
    (void)message->Save();  // a failed save leaves the store dirty for the flush
  }
  message->UnlockWrite();
  constexpr uint8_t kStillTryingFirst = 32;
  constexpr uint8_t kStillTryingLast = 63;
  if (status >= kStillTryingFirst && status <= kStillTryingLast) return true;
  return spooler->ResolveReport(Id(), key);
}

}  // namespace vantorel
