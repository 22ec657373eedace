// Requests, request bodies and responses. Each object guards itself: the engine fills
// them on one thread and clients read them on another.
#include "src/browser/request_impl.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kqengine {
namespace {

// Shared by every request of the process; the atomic increment gives requests made on different
// threads different numbers, the first being 1.
std::atomic<uint64> g_next_request_id{1};

// One piece of a request body: empty, bytes or a file name. Each setter changes the type and
// clears the content of the other kinds under one lock, so nothing of an earlier kind is left
// behind.
class PostDataElementImpl : public CefPostDataElement {
 public:
  bool IsReadOnly() override { return false; }
  void SetToEmpty() override {
    std::lock_guard<std::mutex> lock(lock_);
    type_ = PDE_TYPE_EMPTY;
    bytes_.clear();
    file_.clear();
  }
  void SetToFile(const CefString& fileName) override {
    std::lock_guard<std::mutex> lock(lock_);
    type_ = PDE_TYPE_FILE;
    bytes_.clear();
    // Just the name is kept; the file is not opened or read here, and GetBytesCount stays 0 for
    // it.
    file_ = fileName.ToString();
  }
  void SetToBytes(size_t size, const void* bytes) override {
    std::lock_guard<std::mutex> lock(lock_);
    type_ = PDE_TYPE_BYTES;
    file_.clear();
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    // A null pointer or a size of 0 gives an element of type bytes with nothing in it, not one of
    // the empty type.
    if (p && size) bytes_.assign(p, p + size);
    else bytes_.clear();
  }
  Type GetType() override {
    std::lock_guard<std::mutex> lock(lock_);
    return type_;
  }
  CefString GetFile() override {
    std::lock_guard<std::mutex> lock(lock_);
    return file_;
  }
  size_t GetBytesCount() override {
    std::lock_guard<std::mutex> lock(lock_);
    return bytes_.size();
  }
  size_t GetBytes(size_t size, void* bytes) override {
    std::lock_guard<std::mutex> lock(lock_);
    // Copies at most what is there: with 10 bytes kept, a buffer of 4 gets the first 4 and one of
    // 64 gets 10. There is no offset, so a later call starts at the beginning again.
    const size_t n = std::min(size, bytes_.size());
    if (bytes && n) std::memcpy(bytes, bytes_.data(), n);
    return bytes ? n : 0;
  }

 private:
  std::mutex lock_;
  Type type_ = PDE_TYPE_EMPTY;
  std::vector<unsigned char> bytes_;
  std::string file_;
  IMPLEMENT_REFCOUNTING(PostDataElementImpl);
};

// An ordered list of body elements in which an element appears at most once, by object identity.
// Elements are shared by reference, and the lock here covers the list, not their content.
class PostDataImpl : public CefPostData {
 public:
  bool IsReadOnly() override { return false; }
  bool HasExcludedElements() override { return false; }
  size_t GetElementCount() override {
    std::lock_guard<std::mutex> lock(lock_);
    return elements_.size();
  }
  void GetElements(ElementVector& elements) override {
    std::lock_guard<std::mutex> lock(lock_);
    elements = elements_;
  }
  bool RemoveElement(CefRefPtr<CefPostDataElement> element) override {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = std::find_if(elements_.begin(), elements_.end(),
                           [&](const CefRefPtr<CefPostDataElement>& e) { return e.get() == element.get(); });
    if (it == elements_.end()) return false;
    elements_.erase(it);
    return true;
  }
  bool AddElement(CefRefPtr<CefPostDataElement> element) override {
    if (!element) return false;
    std::lock_guard<std::mutex> lock(lock_);
    // Two different elements with equal bytes are both accepted; only the same object is refused.
    for (auto& e : elements_)
      if (e.get() == element.get()) return false;
    elements_.push_back(element);
    return true;
  }
  void RemoveElements() override {
    std::lock_guard<std::mutex> lock(lock_);
    elements_.clear();
  }

 private:
  std::mutex lock_;
  ElementVector elements_;
  IMPLEMENT_REFCOUNTING(PostDataImpl);
};

// Starts out writable, as Create hands it out; once Init sets read_only_, the setters return
// without changing anything or reporting it.
class RequestImpl : public CefRequest {
 public:
  RequestImpl() : id_(g_next_request_id++) {}

  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(lock_);
    return read_only_;
  }
  CefString GetURL() override { return Read(url_); }
  void SetURL(const CefString& url) override { Write(url_, url.ToString()); }
  CefString GetMethod() override { return Read(method_); }
  void SetMethod(const CefString& method) override { Write(method_, method.ToString()); }
  // Address and policy change together under one lock, not through Write, which handles one field
  // at a time.
  void SetReferrer(const CefString& referrer_url, ReferrerPolicy policy) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (read_only_) return;
    referrer_ = referrer_url.ToString();
    policy_ = policy;
  }
  CefString GetReferrerURL() override { return Read(referrer_); }
  ReferrerPolicy GetReferrerPolicy() override {
    std::lock_guard<std::mutex> lock(lock_);
    return policy_;
  }
  CefRefPtr<CefPostData> GetPostData() override {
    std::lock_guard<std::mutex> lock(lock_);
    // The caller gets the body object itself, not a copy, so changes made to its elements show up
    // in this request.
    return post_data_;
  }
  void SetPostData(CefRefPtr<CefPostData> postData) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) post_data_ = postData;
  }
  void GetHeaderMap(HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(lock_);
    headerMap = headers_;
  }
  void SetHeaderMap(const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) headers_ = headerMap;
  }
  void Set(const CefString& url, const CefString& method, CefRefPtr<CefPostData> postData,
           const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(lock_);
    // Checked once for all four fields: either all are replaced or none. Flags, referrer and first
    // party stay as they were.
    if (read_only_) return;
    url_ = url.ToString();
    method_ = method.ToString();
    post_data_ = postData;
    headers_ = headerMap;
  }
  int GetFlags() override {
    std::lock_guard<std::mutex> lock(lock_);
    return flags_;
  }
  void SetFlags(int flags) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) flags_ = flags;
  }
  CefString GetFirstPartyForCookies() override { return Read(first_party_); }
  void SetFirstPartyForCookies(const CefString& url) override { Write(first_party_, url.ToString()); }
  ResourceType GetResourceType() override {
    std::lock_guard<std::mutex> lock(lock_);
    return resource_type_;
  }
  TransitionType GetTransitionType() override {
    std::lock_guard<std::mutex> lock(lock_);
    return transition_type_;
  }
  // Needs no lock, as the id is const after construction.
  uint64 GetIdentifier() override { return id_; }

  // Sets the two kinds that CefRequest has no setter for, and the flag along with them. Calling it
  // again replaces all three, whatever the flag says.
  void Init(cef_resource_type_t resource_type, cef_transition_type_t transition_type, bool read_only) {
    std::lock_guard<std::mutex> lock(lock_);
    resource_type_ = resource_type;
    transition_type_ = transition_type;
    read_only_ = read_only;
  }

 private:
  // Copies the field while the lock is held; the caller must not hold it already, as the mutex is
  // not recursive.
  CefString Read(const std::string& field) {
    std::lock_guard<std::mutex> lock(lock_);
    return field;
  }
  // |value| was converted from the CefString before the lock is taken, so only the check and the
  // move happen under it.
  void Write(std::string& field, std::string value) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) field = std::move(value);
  }

  std::mutex lock_;
  const uint64 id_;
  bool read_only_ = false;
  std::string url_;
  std::string method_ = "GET";
  std::string referrer_;
  ReferrerPolicy policy_ = REFERRER_POLICY_DEFAULT;
  CefRefPtr<CefPostData> post_data_;
  HeaderMap headers_;
  int flags_ = UR_FLAG_NONE;
  std::string first_party_;
  ResourceType resource_type_ = RT_MAIN_FRAME;
  TransitionType transition_type_ = TT_EXPLICIT;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Works like RequestImpl, with one lock and one read-only flag, but turns read-only through a call
// of its own, so it can be filled first.
class ResponseImpl : public CefResponse {
 public:
  bool IsReadOnly() override {
    std::lock_guard<std::mutex> lock(lock_);
    return read_only_;
  }
  cef_errorcode_t GetError() override {
    std::lock_guard<std::mutex> lock(lock_);
    return error_;
  }
  void SetError(cef_errorcode_t error) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) error_ = error;
  }
  int GetStatus() override {
    std::lock_guard<std::mutex> lock(lock_);
    return status_;
  }
  void SetStatus(int status) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) status_ = status;
  }
  CefString GetStatusText() override { return Read(status_text_); }
  void SetStatusText(const CefString& statusText) override { Write(status_text_, statusText.ToString()); }
  CefString GetMimeType() override { return Read(mime_type_); }
  void SetMimeType(const CefString& mimeType) override { Write(mime_type_, mimeType.ToString()); }
  // Header names compare without regard to case, as in HTTP.
  CefString GetHeader(const CefString& name) override {
    const std::string wanted = name.ToString();
    std::lock_guard<std::mutex> lock(lock_);
    // Goes through the whole map rather than by key, because the map's own lookup need not ignore
    // case. With several headers of one name, the first in map order is returned.
    for (auto& h : headers_)
      if (strcasecmp(h.first.ToString().c_str(), wanted.c_str()) == 0) return h.second;
    return CefString();
  }
  void GetHeaderMap(HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(lock_);
    headerMap = headers_;
  }
  void SetHeaderMap(const HeaderMap& headerMap) override {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) headers_ = headerMap;
  }
  CefString GetURL() override { return Read(url_); }
  void SetURL(const CefString& url) override { Write(url_, url.ToString()); }

  // There is no way back: nothing in the class sets the flag to false again.
  void SetReadOnly() {
    std::lock_guard<std::mutex> lock(lock_);
    read_only_ = true;
  }

 private:
  CefString Read(const std::string& field) {
    std::lock_guard<std::mutex> lock(lock_);
    return field;
  }
  void Write(std::string& field, std::string value) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!read_only_) field = std::move(value);
  }

  std::mutex lock_;
  bool read_only_ = false;
  cef_errorcode_t error_ = ERR_NONE;
  int status_ = 0;
  std::string status_text_;
  std::string mime_type_;
  HeaderMap headers_;
  std::string url_;
  IMPLEMENT_REFCOUNTING(ResponseImpl);
};

}  // namespace

CefRefPtr<CefRequest> NewPageRequest(const CefString& url, const CefString& method,
                                     cef_resource_type_t resource_type,
                                     cef_transition_type_t transition_type, bool read_only) {
  CefRefPtr<RequestImpl> request = new RequestImpl();
  request->SetURL(url);
  request->SetMethod(method);
  // Last, because SetURL and SetMethod would be ignored on a request already marked read-only.
  request->Init(resource_type, transition_type, read_only);
  return request.get();
}

void MakeReadOnly(CefRefPtr<CefResponse> response) {
  // The cast is unchecked: the response must come from CefResponse::Create, not from a client's
  // own subclass. Null is ignored.
  if (response) static_cast<ResponseImpl*>(response.get())->SetReadOnly();
}

}  // namespace kqengine

CefRefPtr<CefRequest> CefRequest::Create() { return new kqengine::RequestImpl(); }
CefRefPtr<CefPostData> CefPostData::Create() { return new kqengine::PostDataImpl(); }
CefRefPtr<CefPostDataElement> CefPostDataElement::Create() { return new kqengine::PostDataElementImpl(); }
CefRefPtr<CefResponse> CefResponse::Create() { return new kqengine::ResponseImpl(); }
