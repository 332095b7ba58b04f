// The werkzeug (Flask) and Django test clients have no hooks: tracking replaces their
// request methods by wrappers that call the method, time it and record the exchange.
#include <time.h>

#include <cstring>

#include "python/integrations.h"

namespace palomint::python {

namespace {

// The response attributes that hold the request.
Name kRequest("request");
Name kWsgiRequest("wsgi_request");
Name kAsgiRequest("asgi_request");
Name kPathArgument("path");

// What a wrapper and the awaitable of an asynchronous call share: the map, the callable
// replaced, the response attribute holding the request and the conversion to run.
struct WrapperFields {
  Ref coverage;
  Ref wrapped;
  Name* request_attribute;
  CallRecorder recorder;
  bool path_argument;  // the wrapped call is Django's generic(method, path, ...)
  // The context variable of the wrappers one tracking put on a client whose methods call each
  // other (null when the wrapped method calls no other): only the outermost call among them
  // records.
  Ref tracking;

  template <class F>
  void each_ref(F&& f) {
    f(coverage);
    f(wrapped);
    f(tracking);
  }
};

struct CallFields {
  WrapperFields wrapper;
  Ref coroutine;
  timespec started;
  Ref raw_path;

  template <class F>
  void each_ref(F&& f) {
    wrapper.each_ref(f);
    f(coroutine);
    f(raw_path);
  }
};

struct MethodWrapperObject : Instance<WrapperFields> {
  static constexpr std::string_view class_name = "MethodWrapper";
  static PyTypeObject* type();
};

struct AsyncMethodWrapperObject : Instance<WrapperFields> {
  static constexpr std::string_view class_name = "AsyncMethodWrapper";
  static PyTypeObject* type();
};

struct AsyncMethodCallAwaitableObject : Instance<CallFields> {
  static constexpr std::string_view class_name = "AsyncMethodCallAwaitable";
  static PyTypeObject* type();
};

timespec monotonic_now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

float seconds_since(const timespec& start) {
  const timespec now = monotonic_now();
  const double seconds = static_cast<double>(now.tv_sec - start.tv_sec) +
                         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
  return seconds < 0 ? 0.0f : static_cast<float>(seconds);
}

// Takes a context variable back to what `token` replaced; the exception on its way out, if
// any, stays pending.
void reset_keeping_exception(PyObject* variable, PyObject* token) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* raised = PyErr_GetRaisedException();
  if (PyContextVar_Reset(variable, token) < 0) PyErr_Clear();
  PyErr_SetRaisedException(raised);
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  if (PyContextVar_Reset(variable, token) < 0) PyErr_Clear();
  PyErr_Restore(type, value, traceback);
#endif
}

// Marks a wrapped call of a tracking as running for what runs inside it. werkzeug's verb
// methods call open(), and open() calls itself again for every redirect it follows: each call
// the test made is recorded once, with the exchange it returns. The mark is the tracking's
// context variable, not the thread's: greenlets, gevent's and asyncio's tasks each run in a
// context of their own, so a call they interleave with a parked one on the thread is outermost.
// It holds the thread's state, since a thread started inside a call may run in a copy of its
// context (asgiref's do), and a call made there is its own too.
class OutermostCall {
 public:
  explicit OutermostCall(PyObject* tracking) : tracking_(tracking) {
    if (tracking_ == nullptr) return;
    PyThreadState* thread = PyThreadState_Get();
    PyObject* running = nullptr;
    check(PyContextVar_Get(tracking_, nullptr, &running));
    if (running != nullptr) {
      outermost_ = PyLong_AsVoidPtr(running) != thread;
      Py_DECREF(running);
      if (!outermost_) return;
    }
    Ref mark = Ref::steal(PyLong_FromVoidPtr(thread));
    token_ = Ref::steal(PyContextVar_Set(tracking_, mark.get()));
  }
  ~OutermostCall() {
    if (token_ && !thread_ending()) reset_keeping_exception(tracking_, token_.get());
  }
  OutermostCall(const OutermostCall&) = delete;
  OutermostCall& operator=(const OutermostCall&) = delete;

  bool outermost() const { return outermost_; }

 private:
  PyObject* tracking_;
  Ref token_;
  bool outermost_ = true;
};

// Reads the request off the response and records the exchange.
void record_response(const WrapperFields& fields, PyObject* response, float elapsed,
                     PyObject* raw_path) {
  Ref request = attribute(response, *fields.request_attribute);
  fields.recorder(*reinterpret_cast<CoverageMapObject*>(live(fields.coverage)), request.get(),
                  response, elapsed, raw_path);
}

// The text of the `path` argument of a call to generic(method, path, ...) that succeeded, as
// generic() read it (str() of a lazy text); null for any other wrapped call.
Ref path_argument(const WrapperFields& fields, PyObject* args, PyObject* kwargs) {
  if (!fields.path_argument) return Ref();
  Ref path;
  if (PyTuple_GET_SIZE(args) >= 2) {
    path = Ref::borrow(PyTuple_GET_ITEM(args, 1));
  } else if (kwargs != nullptr) {
    path = dict_item(kwargs, kPathArgument.get());
  }
  return path ? Ref::steal(PyObject_Str(path.get())) : Ref();
}

// The wrappers' read-only attributes, read from the wrapped callable each time.
template <class Object>
struct WrappedName : Property<"__name__", Access::shared> {
  static Ref body(Object& wrapper) {
    return Ref::steal(PyObject_GetAttrString(live(wrapper.fields.wrapped), "__name__"));
  }
};
template <class Object>
struct WrappedDoc : Property<"__doc__", Access::shared> {
  static Ref body(Object& wrapper) {
    return Ref::steal(PyObject_GetAttrString(live(wrapper.fields.wrapped), "__doc__"));
  }
};
template <class Object>
struct Wrapped : Property<"__wrapped__", Access::shared> {
  static Ref body(Object& wrapper) { return wrapper.fields.wrapped; }
};

struct WrapperCall : Call<Access::shared> {
  static constexpr bool forwards_arguments = true;
  static Ref body(MethodWrapperObject& wrapper, PyObject* args, PyObject* kwargs) {
    const OutermostCall call(wrapper.fields.tracking.get());
    if (!call.outermost()) {
      return Ref::steal(PyObject_Call(live(wrapper.fields.wrapped), args, kwargs));
    }
    const timespec started = monotonic_now();
    Ref response = Ref::steal(PyObject_Call(live(wrapper.fields.wrapped), args, kwargs));
    const float elapsed = seconds_since(started);
    Ref raw_path = path_argument(wrapper.fields, args, kwargs);
    record_response(wrapper.fields, response.get(), elapsed, raw_path.get());
    return response;
  }
};

struct AsyncWrapperCall : Call<Access::shared> {
  static constexpr bool forwards_arguments = true;
  static Ref body(AsyncMethodWrapperObject& wrapper, PyObject* args, PyObject* kwargs) {
    const timespec started = monotonic_now();
    Ref coroutine = Ref::steal(PyObject_Call(live(wrapper.fields.wrapped), args, kwargs));
    Ref raw_path = path_argument(wrapper.fields, args, kwargs);
    return new_instance<AsyncMethodCallAwaitableObject>(
        CallFields{wrapper.fields, std::move(coroutine), started, std::move(raw_path)});
  }
};

template <class Object>
struct ReturnSelf {
  static Ref body(Object& object) { return Ref::borrow(self_object(object)); }
};

struct CallAwait : Await<Access::shared>, ReturnSelf<AsyncMethodCallAwaitableObject> {};
struct CallIter : Iter<Access::shared>, ReturnSelf<AsyncMethodCallAwaitableObject> {};

// The coroutine completed with `response`: record, then complete the await with it.
[[noreturn]] void complete(const CallFields& fields, PyObject* response) {
  record_response(fields.wrapper, response, seconds_since(fields.started), fields.raw_path.get());
  raise_stop_iteration(response);
}

Ref forward_send(const CallFields& fields, PyObject* value) {
  PyObject* result = nullptr;
  const PySendResult sent = PyIter_Send(live(fields.coroutine), value, &result);
  if (sent == PYGEN_ERROR) throw PythonError{};
  Ref owned = Ref::steal(result);
  if (sent == PYGEN_NEXT) return owned;
  complete(fields, owned.get());
}

struct CallNext : Next<Access::shared> {
  static Ref body(AsyncMethodCallAwaitableObject& awaitable) {
    return forward_send(awaitable.fields, Py_None);
  }
};

struct CallSend : Member<"send", Access::shared> {
  static constexpr Param params[] = {arg("value")};
  static Ref body(AsyncMethodCallAwaitableObject& awaitable, Arguments<params> args) {
    return forward_send(awaitable.fields, args["value"]);
  }
};

struct CallThrow : Member<"throw", Access::shared> {
  static constexpr Param params[] = {arg("exc")};
  static Ref body(AsyncMethodCallAwaitableObject& awaitable, Arguments<params> args) {
    PyObject* result =
        PyObject_CallMethod(live(awaitable.fields.coroutine), "throw", "O", args["exc"]);
    if (result != nullptr) return Ref::steal(result);
    if (!PyErr_ExceptionMatches(PyExc_StopIteration)) throw PythonError{};
    Ref stop = take_pending_exception();
    Ref response = Ref::steal(PyObject_GetAttrString(stop.get(), "value"));
    complete(awaitable.fields, response.get());
  }
};

// An event loop closing the awaiting task closes the client's coroutine with it, as it would
// untracked; nothing is recorded.
struct CallClose : Member<"close", Access::shared> {
  static Ref body(AsyncMethodCallAwaitableObject& awaitable) {
    return Ref::steal(PyObject_CallMethod(live(awaitable.fields.coroutine), "close", nullptr));
  }
};

// Replaces each named method of the client by a wrapper of kind Object; with more than one
// name, the wrappers share one tracking (see OutermostCall).
template <class Object>
void wrap_methods(PyObject* client, std::initializer_list<const char*> names, PyObject* coverage,
                  Name& request_attribute, CallRecorder recorder) {
  Ref tracking;
  if (names.size() > 1) tracking = Ref::steal(PyContextVar_New("palomint_tracked_call", nullptr));
  for (const char* name : names) {
    Ref method = Ref::steal(PyObject_GetAttrString(client, name));
    Ref wrapper = new_instance<Object>(WrapperFields{Ref::borrow(coverage), std::move(method),
                                                     &request_attribute, recorder,
                                                     std::strcmp(name, "generic") == 0, tracking});
    check(PyObject_SetAttrString(client, name, wrapper.get()));
  }
}

template <class Plugin>
struct RecordPair : Member<"record", Access::shared> {
  static constexpr Param params[] = {arg("request"), arg("response", "None"),
                                     arg("timestamp", "None"), arg("elapsed", "None")};
  static Ref body(Plugin& plugin, Arguments<params> args) {
    PyObject* response = given(args["response"]) ? args["response"] : nullptr;
    const float elapsed = elapsed_argument(args["elapsed"]);
    const auto convert = std::is_same_v<Plugin, FlaskPluginObject> ? convert_flask_interaction
                                                                   : convert_django_interaction;
    convert(plugin.fields.map(), args["request"], response, args["timestamp"], elapsed);
    return Ref::borrow(Py_None);
  }
};

struct TrackFlaskClient : Member<"track_client", Access::shared> {
  static constexpr Param params[] = {arg("client")};
  static Ref body(FlaskPluginObject& plugin, Arguments<params> args) {
    PyObject* client = args["client"];
    Ref client_type = module_attribute("werkzeug.test", "Client");
    if (!is_instance(client, client_type.get())) {
      raise(PyExc_TypeError,
            "Expected an instance of `werkzeug.test.Client` or its subclass (e.g., "
            "`flask.testing.FlaskClient`)");
    }
    // Every request goes through open(), which the verb methods call and which follows
    // redirects by calling itself: one record per call the test made, its final exchange.
    wrap_methods<MethodWrapperObject>(
        client, {"get", "post", "put", "patch", "delete", "head", "options", "trace", "open"},
        plugin.fields.coverage.get(), kRequest, record_flask_call);
    return Ref::borrow(client);
  }
};

// Django follows redirects by calling its own get() and friends again, so the wrapper sits
// on generic(), through which every real exchange of a redirect chain passes exactly once,
// and which is given the path as the test wrote it, before it is decoded.
struct TrackDjangoClient : Member<"track_client", Access::shared> {
  static constexpr Param params[] = {arg("client")};
  static Ref body(DjangoPluginObject& plugin, Arguments<params> args) {
    PyObject* client = args["client"];
    Ref async_type = module_attribute("django.test", "AsyncClient");
    Ref sync_type = module_attribute("django.test", "Client");
    PyObject* coverage = plugin.fields.coverage.get();
    if (is_instance(client, async_type.get())) {
      wrap_methods<AsyncMethodWrapperObject>(client, {"generic"}, coverage, kAsgiRequest,
                                             record_django_call);
    } else if (is_instance(client, sync_type.get())) {
      wrap_methods<MethodWrapperObject>(client, {"generic"}, coverage, kWsgiRequest,
                                        record_django_call);
    } else {
      raise(PyExc_TypeError,
            "Expected an instance of `django.test.Client`, `django.test.AsyncClient`, or their "
            "subclasses");
    }
    return Ref::borrow(client);
  }
};

PyTypeObject* MethodWrapperObject::type() {
  return member_class<MethodWrapperObject, WrapperCall, WrappedName<MethodWrapperObject>,
                      WrappedDoc<MethodWrapperObject>, Wrapped<MethodWrapperObject>>(
      "builtins.MethodWrapper",
      "Shared method wrapper for test client integrations (Django, Flask, etc.)",
      dealloc_instance<MethodWrapperObject>, traverse_instance<MethodWrapperObject>,
      clear_instance<MethodWrapperObject>);
}

PyTypeObject* AsyncMethodWrapperObject::type() {
  return member_class<AsyncMethodWrapperObject, AsyncWrapperCall,
                      WrappedName<AsyncMethodWrapperObject>, WrappedDoc<AsyncMethodWrapperObject>,
                      Wrapped<AsyncMethodWrapperObject>>(
      "builtins.AsyncMethodWrapper",
      "Async counterpart to `MethodWrapper`. When called, creates the underlying\n"
      "coroutine and wraps it in `AsyncMethodCallAwaitable`.",
      dealloc_instance<AsyncMethodWrapperObject>, traverse_instance<AsyncMethodWrapperObject>,
      clear_instance<AsyncMethodWrapperObject>);
}

PyTypeObject* AsyncMethodCallAwaitableObject::type() {
  return member_class<AsyncMethodCallAwaitableObject, CallSend, CallThrow, CallClose, CallAwait,
                      CallIter, CallNext>(
      "builtins.AsyncMethodCallAwaitable",
      "Awaitable that delegates to the underlying async Django test client coroutine,\n"
      "then records coverage when the coroutine completes.",
      dealloc_instance<AsyncMethodCallAwaitableObject>,
      traverse_instance<AsyncMethodCallAwaitableObject>,
      clear_instance<AsyncMethodCallAwaitableObject>);
}

}  // namespace

PyTypeObject* FlaskPluginObject::type() {
  return member_class<FlaskPluginObject, CoverageConstructor<FlaskPluginObject>, TrackFlaskClient,
                      RecordPair<FlaskPluginObject>>("builtins.FlaskPlugin", nullptr,
                                                     dealloc_instance<FlaskPluginObject>);
}

PyTypeObject* DjangoPluginObject::type() {
  return member_class<DjangoPluginObject, CoverageConstructor<DjangoPluginObject>,
                      TrackDjangoClient, RecordPair<DjangoPluginObject>>(
      "builtins.DjangoPlugin", nullptr, dealloc_instance<DjangoPluginObject>);
}

}  // namespace palomint::python
