// httpx: response event hooks on a Client or AsyncClient record every exchange; the
// asynchronous hook returns an awaitable that reads the response and records it.
#include "python/integrations.h"

namespace palomint::python {

namespace {

Name kRequest("request");

// The map, the exchange, and what awaiting it has reached: pending with the result to give,
// reading the response body, or consumed.
struct AwaitableFields {
  Ref coverage;
  Ref request;
  Ref response;
  Ref result;
  Ref reading;  // the response's aread() coroutine once started
  bool consumed = false;
};

struct AsyncResponseHookAwaitableObject : Instance<AwaitableFields> {
  static constexpr std::string_view class_name = "AsyncResponseHookAwaitable";
  static PyTypeObject* type();
};

// Whether `client` is a Client (false) or an AsyncClient (true) of httpx2 or httpx; an
// AsyncClient wins when both tests hold.
bool asynchronous_client(PyObject* client) {
  bool sync = false;
  bool async = false;
  for (const char* name : {"httpx2", "httpx"}) {
    PyObject* imported = PyImport_ImportModule(name);
    if (imported == nullptr) {
      PyErr_Clear();
      continue;
    }
    Ref module = Ref::steal(imported);
    if (!sync) {
      Ref type = Ref::steal(PyObject_GetAttrString(imported, "Client"));
      sync = is_instance(client, type.get());
    }
    if (!async) {
      Ref type = Ref::steal(PyObject_GetAttrString(imported, "AsyncClient"));
      async = is_instance(client, type.get());
    }
  }
  if (!sync && !async) {
    raise(PyExc_TypeError,
          "Expected a `Client` or `AsyncClient` instance from `httpx2` or `httpx`");
  }
  return async;
}

Ref new_awaitable(PyObject* coverage, PyObject* request, PyObject* response, PyObject* result) {
  return new_instance<AsyncResponseHookAwaitableObject>(
      AwaitableFields{Ref::borrow(coverage), Ref::borrow(request), Ref::borrow(response),
                      Ref::borrow(result), Ref(), false});
}

struct TrackClient : Member<"track_client", Access::shared> {
  static constexpr Param params[] = {arg("client")};
  static Ref body(HttpxPluginObject& plugin, Arguments<params> args) {
    PyObject* client = args["client"];
    const bool async = asynchronous_client(client);
    Ref hooks = Ref::steal(PyObject_GetAttrString(client, "event_hooks"));
    if (!PyDict_Check(hooks.get()))
      raise(PyExc_TypeError, "Client event_hooks must be a dictionary");
    Ref list = response_hook_list(hooks.get(), "Client response hooks must be a list");
    PyObject* coverage = plugin.fields.coverage.get();
    append_response_hook(hooks.get(), list.get(),
                         async ? new_on_map<AsyncResponseHookObject>(coverage)
                               : new_on_map<SyncResponseHookObject>(coverage));
    return Ref::borrow(client);
  }
};

struct Record : Member<"record", Access::shared> {
  static constexpr Param params[] = {arg("request"), arg("response", "None"),
                                     arg("timestamp", "None")};
  static Ref body(HttpxPluginObject& plugin, Arguments<params> args) {
    PyObject* response = given(args["response"]) ? args["response"] : nullptr;
    convert_httpx_interaction(plugin.fields.map(), args["request"], response, args["timestamp"]);
    return Ref::borrow(Py_None);
  }
};

struct NewResponseHook : Member<"response_hook", Access::shared> {
  static Ref body(HttpxPluginObject& plugin) {
    return new_on_map<SyncResponseHookObject>(plugin.fields.coverage.get());
  }
};

// An AsyncClient awaits what its hooks return, so its hook must be the asynchronous one.
struct NewAsyncResponseHook : Member<"async_response_hook", Access::shared> {
  static Ref body(HttpxPluginObject& plugin) {
    return new_on_map<AsyncResponseHookObject>(plugin.fields.coverage.get());
  }
};

struct SyncHookCall : Call<Access::shared> {
  static constexpr Param params[] = {arg("response")};
  static Ref body(SyncResponseHookObject& hook, Arguments<params> args) {
    PyObject* response = args["response"];
    Ref request = attribute(response, kRequest);
    convert_httpx_interaction(hook.fields.map(), request.get(), response, nullptr);
    return Ref::borrow(Py_None);
  }
};

struct AsyncHookCall : Call<Access::shared> {
  static constexpr Param params[] = {arg("response")};
  static Ref body(AsyncResponseHookObject& hook, Arguments<params> args) {
    PyObject* response = args["response"];
    Ref request = attribute(response, kRequest);
    return new_awaitable(hook.fields.coverage.get(), request.get(), response, Py_None);
  }
};

struct AwaitableConstructor : Constructor {
  static constexpr Param params[] = {arg("coverage"), arg("request"), arg("response"),
                                     arg("result")};
  static Ref body(Arguments<params> args) {
    return new_awaitable(coverage_argument(args["coverage"]), args["request"], args["response"],
                         args["result"]);
  }
};

template <class Object>
struct ReturnSelf {
  static Ref body(Object& object) { return Ref::borrow(self_object(object)); }
};

struct AwaitableAwait : Await<Access::shared>, ReturnSelf<AsyncResponseHookAwaitableObject> {};
struct AwaitableIter : Iter<Access::shared>, ReturnSelf<AsyncResponseHookAwaitableObject> {};

// The hook runs before the client reads the body, so the first steps drive the response's
// aread() (the client reads the body once more from what is then kept); the exchange is
// recorded when that read is done. A read that fails leaves the exchange without body.
struct AwaitableNext : Next<Access::exclusive> {
  static Ref body(AsyncResponseHookAwaitableObject& awaitable) {
    AwaitableFields& fields = awaitable.fields;
    if (fields.consumed) return Ref();
    if (!fields.reading) {
      PyObject* reading = PyObject_CallMethod(fields.response.get(), "aread", nullptr);
      if (reading == nullptr) return finish(fields, read_failed(fields));
      fields.reading = Ref::steal(reading);
    }
    PyObject* yielded = nullptr;
    switch (PyIter_Send(fields.reading.get(), Py_None, &yielded)) {
      case PYGEN_NEXT:
        return Ref::steal(yielded);
      case PYGEN_RETURN:
        Py_XDECREF(yielded);
        return finish(fields, true);
      default:
        return finish(fields, read_failed(fields));
    }
  }

  // An Exception of the read is dropped; anything else (a cancellation) ends the awaitable.
  static bool read_failed(AwaitableFields& fields) {
    if (!PyErr_ExceptionMatches(PyExc_Exception)) {
      fields.consumed = true;
      throw PythonError{};
    }
    PyErr_Clear();
    return false;
  }

  static Ref finish(AwaitableFields& fields, bool /*read*/) {
    fields.consumed = true;
    fields.reading = Ref();
    Ref result = std::move(fields.result);
    convert_async_httpx_interaction(*reinterpret_cast<CoverageMapObject*>(fields.coverage.get()),
                                    fields.request.get(), fields.response.get());
    if (result.get() == Py_None) return Ref();
    raise_stop_iteration(result.get());
  }
};

PyTypeObject* AsyncResponseHookAwaitableObject::type() {
  return member_class<AsyncResponseHookAwaitableObject, AwaitableConstructor, AwaitableAwait,
                      AwaitableIter, AwaitableNext>(
      "builtins.AsyncResponseHookAwaitable", nullptr,
      dealloc_instance<AsyncResponseHookAwaitableObject>);
}

}  // namespace

PyTypeObject* HttpxPluginObject::type() {
  return member_class<HttpxPluginObject, CoverageConstructor<HttpxPluginObject>, TrackClient,
                      Record, NewResponseHook, NewAsyncResponseHook>(
      "builtins.HttpxPlugin", nullptr, dealloc_instance<HttpxPluginObject>);
}

PyTypeObject* SyncResponseHookObject::type() {
  return member_class<SyncResponseHookObject, CoverageConstructor<SyncResponseHookObject>,
                      SyncHookCall>("builtins.SyncResponseHook", nullptr,
                                    dealloc_instance<SyncResponseHookObject>);
}

PyTypeObject* AsyncResponseHookObject::type() {
  return member_class<AsyncResponseHookObject, CoverageConstructor<AsyncResponseHookObject>,
                      AsyncHookCall>("builtins.AsyncResponseHook", nullptr,
                                     dealloc_instance<AsyncResponseHookObject>);
}

}  // namespace palomint::python
