/*
 * Implements process messages as a name, an argument list and a read-only flag, all set at
 * construction. Create gives the sender a writable message with a fresh list to fill in.
 * MakeReceivedMessage then turns that into what the receiver sees, with its own copy of the list
 * and the read-only flag set.
 */
#include <utility>

#include "src/bridge/render.h"
#include "include/cef_process_message.h"

namespace kqengine {
namespace {

class ProcessMessageImpl : public CefProcessMessage {
 public:
  ProcessMessageImpl(const CefString& name, CefRefPtr<CefListValue> arguments,
                     bool read_only)
      : name_(name), arguments_(arguments), read_only_(read_only) {}

  bool IsValid() override { return true; }
  bool IsReadOnly() override { return read_only_; }
  // The copy reports itself writable even when this message is read-only, because the flag is
  // passed as false.
  CefRefPtr<CefProcessMessage> Copy() override {
    return new ProcessMessageImpl(name_, arguments_->Copy(), false);
  }
  CefString GetName() override { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() override { return arguments_; }

 private:
  const CefString name_;
  const CefRefPtr<CefListValue> arguments_;
  const bool read_only_;

  IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

// The receiver's copy: later changes by the sender do not reach it.
CefRefPtr<CefProcessMessage> MakeReceivedMessage(
    CefRefPtr<CefProcessMessage> message) {
  return new ProcessMessageImpl(message->GetName(),
                                message->GetArgumentList()->Copy(), true);
}

}  // namespace kqengine

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  return new kqengine::ProcessMessageImpl(name, CefListValue::Create(), false);
}
