// A model of V8 values and contexts for the render side: no script engine,
// only what native code can build, call and inspect. Render thread only.
#include <algorithm>
#include <vector>

#include "src/bridge/render.h"
#include "src/builtin/page_script.h"
#include "include/cef_task.h"
#include "include/cef_v8.h"

namespace kqengine {
namespace {

// Carries a message and nothing else: source, resource and positions are empty or zero because no
// script position is known. ExecuteFunctionWithContext and Eval create these from non-empty or
// thrown messages.
class ExceptionImpl : public CefV8Exception {
 public:
  explicit ExceptionImpl(const CefString& message) : message_(message) {}
  CefString GetMessage() override { return message_; }
  CefString GetSourceLine() override { return CefString(); }
  CefString GetScriptResourceName() override { return CefString(); }
  int GetLineNumber() override { return 0; }
  int GetStartPosition() override { return 0; }
  int GetEndPosition() override { return 0; }
  int GetStartColumn() override { return 0; }
  int GetEndColumn() override { return 0; }

 private:
  const CefString message_;
  IMPLEMENT_REFCOUNTING(ExceptionImpl);
};

enum class Type { kUndefined, kNull, kBool, kInt, kUInt, kDouble, kDate,
                  kString, kObject, kArray, kFunction };

// One named slot of an object. Slots sit in a vector, so GetKeys and FunctionKeys list them in the
// order they were added.
struct Property {
  CefString key;
  CefRefPtr<CefV8Value> value;  // empty for a property served by the accessor
  int attributes;
};

// One class stands for every kind of value. The tag type_ is fixed at construction and decides
// which of the public fields counts; the CefV8Value factories fill that field right after Make. A
// getter for another kind returns false, zero or empty rather than converting, except among the
// numeric kinds.
class ValueImpl : public CefV8Value {
 public:
  explicit ValueImpl(Type type) : type_(type) {}

  static CefRefPtr<ValueImpl> Make(Type type) { return new ValueImpl(type); }

  bool IsValid() override { return true; }
  bool IsUndefined() override { return type_ == Type::kUndefined; }
  bool IsNull() override { return type_ == Type::kNull; }
  bool IsBool() override { return type_ == Type::kBool; }
  bool IsInt() override { return type_ == Type::kInt; }
  bool IsUInt() override { return type_ == Type::kUInt; }
  bool IsDouble() override { return type_ == Type::kDouble; }
  bool IsDate() override { return type_ == Type::kDate; }
  bool IsString() override { return type_ == Type::kString; }
  // Arrays and functions count as objects too, so they take named properties and user data like a
  // plain object.
  bool IsObject() override {
    return type_ == Type::kObject || type_ == Type::kArray ||
           type_ == Type::kFunction;
  }
  bool IsArray() override { return type_ == Type::kArray; }
  bool IsFunction() override { return type_ == Type::kFunction; }
  bool IsSame(CefRefPtr<CefV8Value> that) override {
    return that.get() == static_cast<CefV8Value*>(this);
  }

  bool GetBoolValue() override { return type_ == Type::kBool && bool_; }
  // Int and uint share the field int_ and answer both getters. A uint of 4294967295 is held as -1:
  // GetIntValue returns -1, while GetUIntValue and GetDoubleValue cast back and return 4294967295.
  int32 GetIntValue() override {
    return (type_ == Type::kInt || type_ == Type::kUInt) ? int_ : 0;
  }
  uint32 GetUIntValue() override {
    return (type_ == Type::kInt || type_ == Type::kUInt)
               ? static_cast<uint32>(int_)
               : 0;
  }
  double GetDoubleValue() override {
    switch (type_) {
      case Type::kDouble: return double_;
      case Type::kInt: return int_;
      case Type::kUInt: return static_cast<uint32>(int_);
      default: return 0.0;
    }
  }
  CefTime GetDateValue() override {
    return type_ == Type::kDate ? date_ : CefTime();
  }
  CefString GetStringValue() override {
    return type_ == Type::kString ? string_ : CefString();
  }

  bool IsUserCreated() override { return true; }
  bool HasException() override { return exception_.get() != nullptr; }
  CefRefPtr<CefV8Exception> GetException() override { return exception_; }
  bool ClearException() override {
    exception_ = nullptr;
    return true;
  }
  bool WillRethrowExceptions() override { return rethrow_; }
  bool SetRethrowExceptions(bool rethrow) override {
    rethrow_ = rethrow;
    return true;
  }

  bool HasValue(const CefString& key) override { return Find(key) != nullptr; }
  // An index inside the array can still have no value: deleted elements and gaps left by growth
  // are null pointers, and those report false.
  bool HasValue(int index) override {
    return type_ == Type::kArray && index >= 0 &&
           index < static_cast<int>(elements_.size()) && elements_[index];
  }
  bool DeleteValue(const CefString& key) override {
    if (!IsObject())
      return false;
    auto it = FindIt(key);
    if (it == properties_.end())
      return true;  // deleting a missing property succeeds, as in script
    if (it->attributes & V8_PROPERTY_ATTRIBUTE_DONTDELETE)
      return false;
    properties_.erase(it);
    return true;
  }
  // Deleting leaves a hole instead of moving later elements down, so the other indexes and
  // GetArrayLength stay as they were. An index outside the array returns false.
  bool DeleteValue(int index) override {
    if (type_ != Type::kArray || index < 0 ||
        index >= static_cast<int>(elements_.size()))
      return false;
    elements_[index] = nullptr;
    return true;
  }
  // The lookup order matters: the interceptor is asked first and, if it answers, hides stored
  // properties. Next comes the stored slot, and the accessor is used just for a slot without a
  // value of its own. A missing key gives a null pointer, not an undefined value.
  CefRefPtr<CefV8Value> GetValue(const CefString& key) override {
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    if (interceptor_ && interceptor_->Get(key, this, retval, exception))
      return retval;
    Property* p = Find(key);
    if (!p)
      return nullptr;
    if (!p->value && accessor_ && accessor_->Get(key, this, retval, exception))
      return retval;
    return p->value;
  }
  CefRefPtr<CefV8Value> GetValue(int index) override {
    if (!HasValue(index))
      return nullptr;
    return elements_[index];
  }
  // Sets a property as native code does, with the same order as GetValue: interceptor, then
  // accessor for an empty slot, then the slot itself. When either callback takes the value, the
  // result is true only if it left the exception text empty. Unlike Assign, a plain store also
  // replaces the slot's attributes.
  bool SetValue(const CefString& key,
                CefRefPtr<CefV8Value> value,
                PropertyAttribute attribute) override {
    if (!IsObject() || !value)
      return false;
    CefString exception;
    if (interceptor_ && interceptor_->Set(key, this, value, exception))
      return exception.empty();
    Property* p = Find(key);
    if (p) {
      if (p->attributes & V8_PROPERTY_ATTRIBUTE_READONLY)
        return false;
      if (!p->value && accessor_)
        return accessor_->Set(key, this, value, exception) && exception.empty();
      p->value = value;
      p->attributes = attribute;
      return true;
    }
    properties_.push_back(Property{key, value, attribute});
    return true;
  }
  // Declares a property served by the accessor. The slot is stored with a null value, and that
  // null is what later sends GetValue and SetValue to the accessor. It fails without an accessor
  // or when the key exists, so a stored value is not replaced.
  bool SetValue(const CefString& key, AccessControl settings,
                PropertyAttribute attribute) override {
    (void)settings;
    if (!IsObject() || !accessor_ || Find(key))
      return false;
    properties_.push_back(Property{key, nullptr, attribute});
    return true;
  }
  // Writing past the end grows the array and leaves null holes between. Setting index 4 of an
  // empty array gives length 5, with HasValue false for 0 to 3.
  bool SetValue(int index, CefRefPtr<CefV8Value> value) override {
    if (type_ != Type::kArray || index < 0 || !value)
      return false;
    if (index >= static_cast<int>(elements_.size()))
      elements_.resize(static_cast<size_t>(index) + 1);
    elements_[index] = value;
    return true;
  }
  // Appends to what keys already holds; the vector is not emptied first. Properties marked
  // DONTENUM are passed over.
  bool GetKeys(std::vector<CefString>& keys) override {
    if (!IsObject())
      return false;
    for (const Property& p : properties_) {
      if (!(p.attributes & V8_PROPERTY_ATTRIBUTE_DONTENUM))
        keys.push_back(p.key);
    }
    return true;
  }
  // Every property whose value is a function, hidden ones included.
  std::vector<std::string> FunctionKeys() const {
    std::vector<std::string> keys;
    for (const Property& p : properties_)
      if (p.value && p.value->IsFunction())
        keys.push_back(p.key.ToString());
    return keys;
  }
  bool SetUserData(CefRefPtr<CefBaseRefCounted> user_data) override {
    if (!IsObject())
      return false;
    user_data_ = user_data;
    return true;
  }
  CefRefPtr<CefBaseRefCounted> GetUserData() override { return user_data_; }
  int GetExternallyAllocatedMemory() override { return external_memory_; }
  int AdjustExternallyAllocatedMemory(int change_in_bytes) override {
    external_memory_ += change_in_bytes;
    return external_memory_;
  }

  int GetArrayLength() override {
    return type_ == Type::kArray ? static_cast<int>(elements_.size()) : 0;
  }
  CefString GetFunctionName() override {
    return type_ == Type::kFunction ? string_ : CefString();
  }
  CefRefPtr<CefV8Handler> GetFunctionHandler() override { return handler_; }

  // Runs in the innermost entered context. When none is entered, the context is null and the call
  // below returns null.
  CefRefPtr<CefV8Value> ExecuteFunction(
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) override {
    return ExecuteFunctionWithContext(CefV8Context::GetCurrentContext(), object,
                                      arguments);
  }

  // Calls the native handler and tells three outcomes apart. Null means that the call could not be
  // made or that the handler set an exception, which HasException then distinguishes. Undefined
  // means that there is no handler, or that it declined or gave no value. Otherwise the handler's
  // value is returned.
  CefRefPtr<CefV8Value> ExecuteFunctionWithContext(
      CefRefPtr<CefV8Context> context,
      CefRefPtr<CefV8Value> object,
      const CefV8ValueList& arguments) override {
    // The exception lives on the function value between calls. Clearing it first, before the early
    // returns, keeps an old failure from being read as the result of this call.
    exception_ = nullptr;
    if (type_ != Type::kFunction || !context || !context->IsValid())
      return nullptr;
    if (!handler_)
      return CefV8Value::CreateUndefined();
    // Entering makes this context the answer of GetCurrentContext while the handler runs, so
    // values and nested calls made there use it. The matching Exit comes before the results are
    // examined, so each return below leaves with the context already popped.
    context->Enter();
    // A call without a receiver gets the global object as its receiver, as a plain function call
    // does in non-strict script.
    CefRefPtr<CefV8Value> self = object ? object : context->GetGlobal();
    CefRefPtr<CefV8Value> retval;
    CefString exception;
    const bool handled = handler_->Execute(string_, self, arguments, retval, exception);
    context->Exit();
    if (!exception.empty()) {
      exception_ = new ExceptionImpl(exception);
      return nullptr;
    }
    if (!handled || !retval)
      return CefV8Value::CreateUndefined();
    return retval;
  }

  // Drops what the object holds: a document's globals go with it, and
  // functions kept there must not keep the global alive through their
  // handlers.
  void Clear() {
    // Anyone still holding this value keeps a usable object, just an empty one. The type, accessor
    // and handler stay.
    properties_.clear();
    elements_.clear();
    user_data_ = nullptr;
  }

  // Assignment as page script does it: a read-only property keeps its value
  // (the assignment is ignored); otherwise the property keeps its attributes.
  bool Assign(const CefString& key, CefRefPtr<CefV8Value> value) {
    if (!IsObject() || !value)
      return false;
    Property* p = Find(key);
    if (!p) {
      properties_.push_back(Property{key, value, V8_PROPERTY_ATTRIBUTE_NONE});
      return true;
    }
    if (p->attributes & V8_PROPERTY_ATTRIBUTE_READONLY)
      return false;
    p->value = value;
    return true;
  }

  bool bool_ = false;
  int32 int_ = 0;
  double double_ = 0.0;
  CefTime date_;
  CefRefPtr<CefV8Accessor> accessor_;
  CefRefPtr<CefV8Interceptor> interceptor_;
  CefString string_;  // string value, or the function's name
  CefRefPtr<CefV8Handler> handler_;

 private:
  // Linear search for an equal key. Keys stay unique because each place that adds a slot does so
  // after Find has returned null.
  std::vector<Property>::iterator FindIt(const CefString& key) {
    return std::find_if(properties_.begin(), properties_.end(),
                        [&key](const Property& p) { return p.key == key; });
  }
  // The pointer leads into properties_, so it is good only until a slot is added or erased.
  Property* Find(const CefString& key) {
    auto it = FindIt(key);
    return it == properties_.end() ? nullptr : &*it;
  }

  const Type type_;
  std::vector<Property> properties_;
  std::vector<CefRefPtr<CefV8Value>> elements_;
  CefRefPtr<CefBaseRefCounted> user_data_;
  CefRefPtr<CefV8Exception> exception_;
  bool rethrow_ = false;
  int external_memory_ = 0;

  IMPLEMENT_REFCOUNTING(ValueImpl);
};

// Contexts entered on this thread, innermost last.
std::vector<CefRefPtr<CefV8Context>>& EnteredContexts() {
  // Each thread has its own stack, so entering a context on one thread does not make it current on
  // another.
  thread_local std::vector<CefRefPtr<CefV8Context>> entered;
  return entered;
}

// Ties a global object to a browser and frame, and can be entered, evaluated and invalidated. A
// context handed to callers stays an object after Invalidate, but it no longer runs anything.
class ContextImpl : public CefV8Context {
 public:
  ContextImpl(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame)
      : browser_(browser), frame_(frame), global_(ValueImpl::Make(Type::kObject)) {}
  // Clearing breaks reference loops between the global and functions stored in it, which releasing
  // global_ alone would leave in place.
  ~ContextImpl() override { global_->Clear(); }

  CefRefPtr<CefTaskRunner> GetTaskRunner() override {
    // The render side runs on the UI thread.
    return CefTaskRunner::GetForThread(TID_UI);
  }
  bool IsValid() override { return valid_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  CefRefPtr<CefFrame> GetFrame() override { return frame_; }
  CefRefPtr<CefV8Value> GetGlobal() override { return global_; }
  // The stack holds a reference, so the context lives at least until its Exit. Entering twice
  // pushes twice and needs two exits.
  bool Enter() override {
    EnteredContexts().push_back(this);
    return true;
  }
  // Pops only when this context is the innermost. With A and then B entered, A's Exit returns
  // false and changes nothing until B has left.
  bool Exit() override {
    auto& stack = EnteredContexts();
    if (stack.empty() || stack.back().get() != static_cast<CefV8Context*>(this))
      return false;
    stack.pop_back();
    return true;
  }
  bool IsSame(CefRefPtr<CefV8Context> that) override {
    return that.get() == static_cast<CefV8Context*>(this);
  }

  bool Eval(const CefString& code, const CefString& script_url, int start_line,
            CefRefPtr<CefV8Value>& retval,
            CefRefPtr<CefV8Exception>& exception) override {
    (void)script_url;
    (void)start_line;
    if (!valid_)
      return false;
    // The code text goes to RunPageScript instead of an interpreter. A throw fills exception and
    // returns false; success gives undefined, so callers get no result value from the script. On
    // an invalid context neither output is touched.
    const ScriptOutcome outcome = RunPageScript(this, code.ToString());
    if (outcome.threw) {
      exception = new ExceptionImpl(outcome.exception);
      return false;
    }
    retval = CefV8Value::CreateUndefined();
    return true;
  }

  // Ends the context while others may still hold it. Dropping browser and frame keeps such a
  // holder from keeping them alive, and valid_ makes Eval and function calls refuse from now on.
  void Invalidate() {
    valid_ = false;
    browser_ = nullptr;
    frame_ = nullptr;
    global_->Clear();
  }

 private:
  bool valid_ = true;
  CefRefPtr<CefBrowser> browser_;
  CefRefPtr<CefFrame> frame_;
  CefRefPtr<ValueImpl> global_;

  IMPLEMENT_REFCOUNTING(ContextImpl);
};

}  // namespace

CefRefPtr<CefV8Context> NewScriptContext(CefRefPtr<CefBrowser> browser,
                                         CefRefPtr<CefFrame> frame) {
  return new ContextImpl(browser, frame);
}

void InvalidateScriptContext(CefRefPtr<CefV8Context> context) {
  // A null pointer or another implementation of the interface fails the cast, and the call does
  // nothing.
  if (auto* impl = dynamic_cast<ContextImpl*>(context.get()))
    impl->Invalidate();
}

std::vector<std::string> FunctionPropertyNames(CefRefPtr<CefV8Value> object) {
  auto* impl = dynamic_cast<ValueImpl*>(object.get());
  return impl ? impl->FunctionKeys() : std::vector<std::string>();
}

// Gives page-script assignment to code outside this file, where ValueImpl is not visible. The
// result is false for a null object, a non-object, a null value or a read-only property.
bool AssignProperty(CefRefPtr<CefV8Value> object,
                    const CefString& key,
                    CefRefPtr<CefV8Value> value) {
  auto* impl = dynamic_cast<ValueImpl*>(object.get());
  return impl && impl->Assign(key, value);
}

}  // namespace kqengine

using kqengine::Type;
using kqengine::ValueImpl;

// The current context is the innermost, the entered one the outermost. With A, B and C entered in
// that order, this returns C and GetEnteredContext returns A. Both return null when the stack is
// empty.
CefRefPtr<CefV8Context> CefV8Context::GetCurrentContext() {
  auto& stack = kqengine::EnteredContexts();
  return stack.empty() ? nullptr : stack.back();
}

CefRefPtr<CefV8Context> CefV8Context::GetEnteredContext() {
  auto& stack = kqengine::EnteredContexts();
  return stack.empty() ? nullptr : stack.front();
}

bool CefV8Context::InContext() {
  return !kqengine::EnteredContexts().empty();
}

CefRefPtr<CefV8Value> CefV8Value::CreateUndefined() {
  // The returned pointer takes its own reference from get() before the temporary gives up its one,
  // so the new value is not freed in between.
  return ValueImpl::Make(Type::kUndefined).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateNull() {
  return ValueImpl::Make(Type::kNull).get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateBool(bool value) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kBool);
  v->bool_ = value;
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateInt(int32 value) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kInt);
  v->int_ = value;
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateUInt(uint32 value) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kUInt);
  // The bits are kept in the signed field; the unsigned getters cast them back, so values above
  // 2147483647 survive.
  v->int_ = static_cast<int32>(value);
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateDouble(double value) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kDouble);
  v->double_ = value;
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateDate(const CefTime& date) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kDate);
  v->date_ = date;
  return v.get();
}

CefRefPtr<CefV8Value> CefV8Value::CreateString(const CefString& value) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kString);
  v->string_ = value;
  return v.get();
}

// The accessor and interceptor can be set just here, at creation. Either may be null, and then
// lookups skip that step.
CefRefPtr<CefV8Value> CefV8Value::CreateObject(
    CefRefPtr<CefV8Accessor> accessor,
    CefRefPtr<CefV8Interceptor> interceptor) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kObject);
  v->accessor_ = accessor;
  v->interceptor_ = interceptor;
  return v.get();
}

// Storing one undefined at the last index is enough to give the length. For length 3, index 2
// holds undefined while 0 and 1 are holes; zero or less gives an empty array.
CefRefPtr<CefV8Value> CefV8Value::CreateArray(int length) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kArray);
  if (length > 0)
    v->SetValue(length - 1, CefV8Value::CreateUndefined());
  return v.get();
}

// The name is kept in string_ and passed to the handler on each call, so one handler can serve
// several functions and tell them apart. GetStringValue still returns empty for a function.
CefRefPtr<CefV8Value> CefV8Value::CreateFunction(const CefString& name,
                                                 CefRefPtr<CefV8Handler> handler) {
  CefRefPtr<ValueImpl> v = ValueImpl::Make(Type::kFunction);
  v->string_ = name;
  v->handler_ = handler;
  return v.get();
}

namespace {

class EmptyStackTrace : public CefV8StackTrace {
 public:
  bool IsValid() override { return true; }
  int GetFrameCount() override { return 0; }
  CefRefPtr<CefV8StackFrame> GetFrame(int) override { return nullptr; }
  IMPLEMENT_REFCOUNTING(EmptyStackTrace);
};

}  // namespace

// Page scripts run natively here, so there is no stack to show.
CefRefPtr<CefV8StackTrace> CefV8StackTrace::GetCurrent(int frame_limit) {
  (void)frame_limit;
  return new EmptyStackTrace();
}

// Extensions are JavaScript source, which this engine cannot run.
bool CefRegisterExtension(const CefString& extension_name,
                          const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  (void)extension_name;
  (void)javascript_code;
  (void)handler;
  return false;
}
