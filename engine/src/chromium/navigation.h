// A page's navigation and history: the loads the client starts, what
// Chromium reports of them (address, load start and end, errors, the
// certificate of a refused document), and whether the page can go back or
// forward. The blank page a target is made with is no history.
#ifndef KQ_ENGINE_SRC_CHROMIUM_NAVIGATION_H_
#define KQ_ENGINE_SRC_CHROMIUM_NAVIGATION_H_

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "include/internal/cef_types.h"
#include "src/chromium/certificate.h"
#include "src/chromium/devtools_connection.h"

namespace kqengine {

class PageCore;

class Navigation {
 public:
  explicit Navigation(PageCore& page) : page_(page) {}

  // UI.
  void Navigate(const std::string& url, cef_transition_type_t transition);
  void LoadString(const std::string& html, const std::string& url);
  void Reload(bool ignore_cache);
  void Stop();
  void MoveInHistory(int step);
  bool can_go_back() const { return can_go_back_; }
  bool can_go_forward() const { return can_go_forward_; }
  // Whether the leave-page dialog to come is for a reload; asked once.
  bool TakeReloadAsked();
  // The page's renderer has ended: it no longer loads.
  void RendererEnded() { loading_ = false; }

  // Reader thread: a load or history event of the main frame |main|; false
  // when |method| is none.
  bool OnEvent(const std::string& method, const Json& params, const std::string& main);

 private:
  // Starts a navigation; |html| (may be null) is the document to serve for it.
  void Load(const std::string& url, cef_transition_type_t transition, const std::string* html);
  // UI.
  void HandleNavigated(const Json& frame);
  void HandleLoadFailed(const std::string& loader, const std::string& url, const std::string& error_text);
  // The waiting certificate error reaches the client with |cert| (null
  // when Chromium showed none), then its load error.
  void ReportCertError(const CertificateData* cert);
  void UpdateHistory(bool report);
  void ReportState();

  PageCore& page_;
  uint64_t navigations_ = 0;  // navigations started; guarded by the page's mutex
  // Document requests of the main frame: request id -> loader id, URL;
  // guarded by the page's mutex.
  std::map<std::string, std::pair<std::string, std::string>> documents_;

  // UI.
  bool loading_ = false;
  bool can_go_back_ = false, can_go_forward_ = false;
  // The history entry of the blank page the target was made with, which no
  // client asked for and which is not history to go back to; 0 when none.
  bool start_entry_known_ = false;
  int start_entry_id_ = 0;
  cef_transition_type_t transition_ = TT_LINK;
  bool reload_asked_ = false;
  bool error_document_ = false;
  std::map<std::string, int> statuses_;  // loader id -> HTTP status
  std::map<std::string, std::string> mime_types_;
  std::set<std::string> failed_loaders_;
  std::string current_loader_;
  // A certificate error of the main document waits for the certificate,
  // which comes with the security state of the error page.
  struct CertError {
    cef_errorcode_t code;
    std::string name, url;
  };
  std::unique_ptr<CertError> cert_error_;
};

}  // namespace kqengine

#endif  // KQ_ENGINE_SRC_CHROMIUM_NAVIGATION_H_
