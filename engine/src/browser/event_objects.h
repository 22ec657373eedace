// Engine objects handed to a client with page requests: the callbacks that carry the
// client's answer, context-menu parameters and SSL information.
#ifndef KQ_ENGINE_SRC_BROWSER_EVENT_OBJECTS_H_
#define KQ_ENGINE_SRC_BROWSER_EVENT_OBJECTS_H_
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "include/cef_auth_callback.h"
#include "include/cef_context_menu_handler.h"
#include "include/cef_jsdialog_handler.h"
#include "include/cef_request_handler.h"
#include "include/cef_ssl_info.h"

namespace kqengine {

// How a client answered one request.
struct Answer {
  enum class State { kWaiting, kContinued, kCancelled, kReleased };
  State state = State::kWaiting;  // kReleased: the callback was let go unanswered
  bool ok = false;                // dialog: success; request: allow
  std::string text;               // dialog: user input; authentication: user name
  std::string password;           // authentication
  int command_id = 0;             // context menu
  int event_flags = 0;            // context menu
  int answers = 0;                // answers given; only the first one counts
};

// The answer of one request, shared by its callback object and whoever waits for it.
// Callbacks may be answered on any thread.
class AnswerRecord {
 public:
  Answer Get() const;
  // The first answer is kept; later ones are only counted, as they change nothing.
  void Answered(const Answer& answer);
  void Released();
  // Runs once, with the first answer, outside the record's lock.
  void SetOnAnswer(std::function<void(const Answer&)> on_answer);

 private:
  mutable std::mutex lock_;
  Answer answer_;
  std::function<void(const Answer&)> on_answer_;
};

CefRefPtr<CefJSDialogCallback> NewJSDialogCallback(std::shared_ptr<AnswerRecord> record);
CefRefPtr<CefAuthCallback> NewAuthCallback(std::shared_ptr<AnswerRecord> record);
CefRefPtr<CefRequestCallback> NewRequestCallback(std::shared_ptr<AnswerRecord> record);
CefRefPtr<CefRunContextMenuCallback> NewRunContextMenuCallback(std::shared_ptr<AnswerRecord> record);

// What the page reports about the point of a context menu.
struct ContextMenuParamsData {
  int x = 0;
  int y = 0;
  int type_flags = CM_TYPEFLAG_PAGE;
  cef_context_menu_media_type_t media_type = CM_MEDIATYPE_NONE;
  int media_state_flags = CM_MEDIAFLAG_NONE;
  bool editable = false;
  int edit_state_flags = CM_EDITFLAG_NONE;
  std::string link_url;
  std::string source_url;
  std::string title_text;
  std::string page_url;
  std::string frame_url;
  std::string selection_text;
};

CefRefPtr<CefContextMenuParams> NewContextMenuParams(const ContextMenuParamsData& data);

// A server certificate as far as clients read it.
struct CertificateData {
  std::string subject_common_name;
  std::string issuer_common_name;
  CefTime valid_start;
  CefTime valid_expiry;
};

// |cert| null: SSL information that carries no certificate.
CefRefPtr<CefSSLInfo> NewSSLInfo(const CertificateData* cert, cef_cert_status_t status);

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_BROWSER_EVENT_OBJECTS_H_
