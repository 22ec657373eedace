/*
 * Implements small CEF objects of two kinds: callbacks that wait for an answer, and read-only
 * views of context menu and certificate data. A callback turns Continue or Cancel into an Answer
 * and passes it through RecordHolder to a shared AnswerRecord, which keeps the first one and runs
 * the registered handler. Dropping a callback unanswered marks its record released instead. The
 * New functions are the way in, since the classes stay private here. Two global functions at the
 * end classify certificate status bits.
 */
#include "src/browser/event_objects.h"

#include <utility>
#include <vector>

namespace kqengine {

Answer AnswerRecord::Get() const {
  std::lock_guard<std::mutex> lock(lock_);
  return answer_;
}

// The first answer wins; later ones only raise the count. If Continue is called and then Cancel,
// the state stays kContinued and answers becomes 2.
void AnswerRecord::Answered(const Answer& answer) {
  std::function<void(const Answer&)> run;
  Answer first;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Computed before the assignment below, which overwrites the whole struct including its count,
    // and written back at the end of the block.
    const int answers = answer_.answers + 1;
    if (answer_.state == Answer::State::kWaiting) {
      answer_ = answer;
      run = std::move(on_answer_);
      // A moved-from std::function has an unspecified value, so it is cleared explicitly.
      on_answer_ = nullptr;
      first = answer_;
    }
    answer_.answers = answers;
  }
  // Runs after the lock is released because the mutex is not recursive: a handler that calls Get()
  // on this record would otherwise deadlock.
  if (run) run(first);
}

// Has no effect once an answer is in, so a callback destroyed after Continue keeps its recorded
// result. The handler is not run for a release.
void AnswerRecord::Released() {
  std::lock_guard<std::mutex> lock(lock_);
  if (answer_.state == Answer::State::kWaiting) answer_.state = Answer::State::kReleased;
}

// Must be set before the callback can be answered, because Answered takes the handler only while
// the state is still kWaiting.
void AnswerRecord::SetOnAnswer(std::function<void(const Answer&)> on_answer) {
  std::lock_guard<std::mutex> lock(lock_);
  on_answer_ = std::move(on_answer);
}

namespace {

// Every callback reports to its record and marks it released when it goes unanswered.
class RecordHolder {
 public:
  explicit RecordHolder(std::shared_ptr<AnswerRecord> record) : record_(std::move(record)) {}
  // Runs when the last reference to the callback goes away. The record is shared, so whoever else
  // holds it can still read the outcome afterwards.
  ~RecordHolder() {
    if (record_) record_->Released();
  }

 protected:
  // Takes the answer by value so that it can stamp the state; the subclasses fill in only the
  // fields that their kind of callback has.
  void Continued(Answer a) {
    a.state = Answer::State::kContinued;
    if (record_) record_->Answered(a);
  }
  void Cancelled() {
    Answer a;
    a.state = Answer::State::kCancelled;
    if (record_) record_->Answered(a);
  }

 private:
  std::shared_ptr<AnswerRecord> record_;
};

class JSDialogCallbackImpl : public CefJSDialogCallback, RecordHolder {
 public:
  using RecordHolder::RecordHolder;
  // There is no Cancel in this interface, so a dismissed dialog is recorded as kContinued with ok
  // false. Readers must check ok as well as the state.
  void Continue(bool success, const CefString& user_input) override {
    Answer a;
    a.ok = success;
    a.text = user_input.ToString();
    Continued(a);
  }

 private:
  IMPLEMENT_REFCOUNTING(JSDialogCallbackImpl);
};

class AuthCallbackImpl : public CefAuthCallback, RecordHolder {
 public:
  using RecordHolder::RecordHolder;
  void Continue(const CefString& username, const CefString& password) override {
    Answer a;
    a.ok = true;
    a.text = username.ToString();
    a.password = password.ToString();
    Continued(a);
  }
  void Cancel() override { Cancelled(); }

 private:
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

class RequestCallbackImpl : public CefRequestCallback, RecordHolder {
 public:
  using RecordHolder::RecordHolder;
  // Continue(false) and Cancel stay distinguishable: the first gives kContinued with ok false, the
  // second kCancelled.
  void Continue(bool allow) override {
    Answer a;
    a.ok = allow;
    Continued(a);
  }
  void Cancel() override { Cancelled(); }

 private:
  IMPLEMENT_REFCOUNTING(RequestCallbackImpl);
};

class RunContextMenuCallbackImpl : public CefRunContextMenuCallback, RecordHolder {
 public:
  using RecordHolder::RecordHolder;
  void Continue(int command_id, EventFlags event_flags) override {
    Answer a;
    a.ok = true;
    a.command_id = command_id;
    a.event_flags = event_flags;
    Continued(a);
  }
  void Cancel() override { Cancelled(); }

 private:
  IMPLEMENT_REFCOUNTING(RunContextMenuCallbackImpl);
};

// Works on its own copy of the data, so the caller's struct may go away while a client still holds
// this object. Features without data behind them, such as spell checking and custom menus, report
// empty or false.
class ContextMenuParamsImpl : public CefContextMenuParams {
 public:
  explicit ContextMenuParamsImpl(const ContextMenuParamsData& d) : d_(d) {}
  int GetXCoord() override { return d_.x; }
  int GetYCoord() override { return d_.y; }
  TypeFlags GetTypeFlags() override { return static_cast<TypeFlags>(d_.type_flags); }
  CefString GetLinkUrl() override { return d_.link_url; }
  // The data carries a single link URL, so both link getters return the same string.
  CefString GetUnfilteredLinkUrl() override { return d_.link_url; }
  CefString GetSourceUrl() override { return d_.source_url; }
  bool HasImageContents() override { return d_.media_type == CM_MEDIATYPE_IMAGE; }
  CefString GetTitleText() override { return d_.title_text; }
  CefString GetPageUrl() override { return d_.page_url; }
  CefString GetFrameUrl() override { return d_.frame_url; }
  CefString GetFrameCharset() override { return CefString(); }
  MediaType GetMediaType() override { return d_.media_type; }
  MediaStateFlags GetMediaStateFlags() override {
    return static_cast<MediaStateFlags>(d_.media_state_flags);
  }
  CefString GetSelectionText() override { return d_.selection_text; }
  CefString GetMisspelledWord() override { return CefString(); }
  bool GetDictionarySuggestions(std::vector<CefString>& suggestions) override {
    suggestions.clear();
    return false;
  }
  bool IsEditable() override { return d_.editable; }
  bool IsSpellCheckEnabled() override { return false; }
  EditStateFlags GetEditStateFlags() override {
    return static_cast<EditStateFlags>(d_.edit_state_flags);
  }
  bool IsCustomMenu() override { return false; }
  bool IsPepperMenu() override { return false; }

 private:
  const ContextMenuParamsData d_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// Only the common name is known, and it doubles as the display name. The list getters clear the
// caller's vector so that no old entries remain in it.
class CertPrincipalImpl : public CefX509CertPrincipal {
 public:
  explicit CertPrincipalImpl(std::string common_name) : common_name_(std::move(common_name)) {}
  CefString GetDisplayName() override { return common_name_; }
  CefString GetCommonName() override { return common_name_; }
  CefString GetLocalityName() override { return CefString(); }
  CefString GetStateOrProvinceName() override { return CefString(); }
  CefString GetCountryName() override { return CefString(); }
  void GetStreetAddresses(std::vector<CefString>& addresses) override { addresses.clear(); }
  void GetOrganizationNames(std::vector<CefString>& names) override { names.clear(); }
  void GetOrganizationUnitNames(std::vector<CefString>& names) override { names.clear(); }
  void GetDomainComponents(std::vector<CefString>& components) override { components.clear(); }

 private:
  const std::string common_name_;
  IMPLEMENT_REFCOUNTING(CertPrincipalImpl);
};

// The subject and issuer objects are built once and shared by every call. Serial number and
// encoded forms are null and the issuer chain is empty, so callers must check before using them.
class X509CertificateImpl : public CefX509Certificate {
 public:
  explicit X509CertificateImpl(const CertificateData& d)
      : d_(d),
        subject_(new CertPrincipalImpl(d.subject_common_name)),
        issuer_(new CertPrincipalImpl(d.issuer_common_name)) {}
  CefRefPtr<CefX509CertPrincipal> GetSubject() override { return subject_; }
  CefRefPtr<CefX509CertPrincipal> GetIssuer() override { return issuer_; }
  CefRefPtr<CefBinaryValue> GetSerialNumber() override { return nullptr; }
  CefTime GetValidStart() override { return d_.valid_start; }
  CefTime GetValidExpiry() override { return d_.valid_expiry; }
  CefRefPtr<CefBinaryValue> GetDEREncoded() override { return nullptr; }
  CefRefPtr<CefBinaryValue> GetPEMEncoded() override { return nullptr; }
  size_t GetIssuerChainSize() override { return 0; }
  void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) override { chain.clear(); }
  void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) override { chain.clear(); }

 private:
  const CertificateData d_;
  CefRefPtr<CefX509CertPrincipal> subject_;
  CefRefPtr<CefX509CertPrincipal> issuer_;
  IMPLEMENT_REFCOUNTING(X509CertificateImpl);
};

class SSLInfoImpl : public CefSSLInfo {
 public:
  SSLInfoImpl(CefRefPtr<CefX509Certificate> cert, cef_cert_status_t status)
      : cert_(cert), status_(status) {}
  cef_cert_status_t GetCertStatus() override { return status_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() override { return cert_; }

 private:
  CefRefPtr<CefX509Certificate> cert_;
  const cef_cert_status_t status_;
  IMPLEMENT_REFCOUNTING(SSLInfoImpl);
};

}  // namespace

CefRefPtr<CefJSDialogCallback> NewJSDialogCallback(std::shared_ptr<AnswerRecord> record) {
  return new JSDialogCallbackImpl(std::move(record));
}
CefRefPtr<CefAuthCallback> NewAuthCallback(std::shared_ptr<AnswerRecord> record) {
  return new AuthCallbackImpl(std::move(record));
}
CefRefPtr<CefRequestCallback> NewRequestCallback(std::shared_ptr<AnswerRecord> record) {
  return new RequestCallbackImpl(std::move(record));
}
CefRefPtr<CefRunContextMenuCallback> NewRunContextMenuCallback(std::shared_ptr<AnswerRecord> record) {
  return new RunContextMenuCallbackImpl(std::move(record));
}
CefRefPtr<CefContextMenuParams> NewContextMenuParams(const ContextMenuParamsData& data) {
  return new ContextMenuParamsImpl(data);
}
// A null cert is allowed: GetX509Certificate then returns null while the status is still reported.
CefRefPtr<CefSSLInfo> NewSSLInfo(const CertificateData* cert, cef_cert_status_t status) {
  return new SSLInfoImpl(cert ? new X509CertificateImpl(*cert) : nullptr, status);
}

}  // namespace kqengine

namespace {
// Bits 0-15 and 24-31 are errors; the others only describe the certificate.
const unsigned kAllCertErrors = 0xFF00FFFFu;
// Errors about being unable to check revocation, as opposed to the certificate being found bad.
const unsigned kMinorCertErrors = CERT_STATUS_UNABLE_TO_CHECK_REVOCATION | CERT_STATUS_NO_REVOCATION_MECHANISM;
}  // namespace

// Defined outside kqengine because CEF declares these two functions globally. A status of
// 0x00010000 has only bit 16 set, which the mask removes, so it is not an error.
bool CefIsCertStatusError(cef_cert_status_t status) {
  return (static_cast<unsigned>(status) & kAllCertErrors) != 0;
}

// True only if there is at least one error and all of them are minor.
// CERT_STATUS_NO_REVOCATION_MECHANISM alone qualifies; together with CERT_STATUS_DATE_INVALID a
// bit survives the second mask and the result is false. A status without errors also gives false.
bool CefIsCertStatusMinorError(cef_cert_status_t status) {
  const unsigned errors = static_cast<unsigned>(status) & kAllCertErrors;
  return errors != 0 && (errors & ~kMinorCertErrors) == 0;
}
