// httpx: response event hooks on a Client or AsyncClient record every exchange; the
// asynchronous hook returns an awaitable that does what the synchronous one does. Neither
// reads the body: a tap on the stream the client reads records the exchange once the
// response is closed.
#include "python/integrations.h"

namespace palomint::python {

namespace {

Name kRequest("request");

// The map, the exchange, and whether awaiting it is done: pending with the result to give,
// or consumed.
struct AwaitableFields {
  Ref coverage;
  Ref request;
  Ref response;
  Ref result;
  bool consumed = false;
};

struct AsyncResponseHookAwaitableObject : Instance<AwaitableFields> {
  static constexpr std::string_view class_name = "AsyncResponseHookAwaitable";
  static PyTypeObject* type();
};

Name kStream("stream");
Name kBoundStream("_stream");
Name kIsClosed("is_closed");
Name kClose("close");
Name kAclose("aclose");
Name kThrow("throw");

// A body grows no further in memory than this: past it the exchange is recorded without one.
constexpr std::size_t kTappedBodyLimit = std::size_t{64} << 20;

// The stream a client reads a response body from, replaced by a tap that passes every chunk
// and error through unchanged and records the exchange when the response is closed: with the
// body when it was read to its end, without it otherwise, and not at all when a read raised
// (the client's own error then reaches the caller).
struct TapFields {
  Ref coverage;
  Ref response;
  Ref inner;     // the stream tapped
  Ref iterator;  // its (asynchronous) iterator, once reading began
  UnreadHttpxExchange exchange;
  std::string body;
  bool whole = false;
  bool kept = true;  // every chunk so far is in `body`
  bool failed = false;
  bool done = false;

  template <class F>
  void each_ref(F&& f) {
    f(coverage);
    f(response);
    f(inner);
    f(iterator);
  }

  void add(PyObject* chunk) {
    if (!kept) return;
    if (!PyBytes_Check(chunk) ||
        body.size() + static_cast<std::size_t>(PyBytes_GET_SIZE(chunk)) > kTappedBodyLimit) {
      kept = false;
      body = std::string();
      return;
    }
    body.append(PyBytes_AS_STRING(chunk), static_cast<std::size_t>(PyBytes_GET_SIZE(chunk)));
  }
};

struct SyncTapObject : Instance<TapFields> {
  static constexpr std::string_view class_name = "SyncStreamTap";
  static PyTypeObject* type();
};

struct AsyncTapObject : Instance<TapFields> {
  static constexpr std::string_view class_name = "AsyncStreamTap";
  static PyTypeObject* type();
};

// The response is closed: record what was read, once, unless a read failed. The references
// that tie the tap to the response go, which ends their cycle.
template <class Tap>
void record_closed(Deferred<Tap>& tap) {
  // Released only once the tap is free again, as releasing them may run Python code.
  Ref coverage;
  Ref response;
  Ref iterator;
  UnreadHttpxExchange exchange;
  std::optional<std::string> body;
  {
    auto held = tap.take();
    TapFields& fields = held->fields;
    if (fields.done) return;
    fields.done = true;
    coverage = std::move(fields.coverage);
    response = std::move(fields.response);
    iterator = std::move(fields.iterator);
    exchange = std::move(fields.exchange);
    if (fields.whole && fields.kept) body = std::move(fields.body);
    if (fields.failed || !coverage || !response) return;
  }
  record_read_httpx_exchange(*reinterpret_cast<CoverageMapObject*>(coverage.get()),
                             std::move(exchange), response.get(), std::move(body));
}

// A read through the tap raised: the exchange is dropped, the error goes on unchanged.
template <class Tap>
[[noreturn]] void read_failed(Deferred<Tap>& tap) {
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  try {
    auto held = tap.take();
    held->fields.failed = true;
  } catch (...) {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    throw;
  }
  PyErr_Restore(type, value, traceback);
  throw PythonError{};
}

template <class Tap>
Ref tapped_inner(Deferred<Tap>& tap) {
  auto held = tap.take();
  return Ref::borrow(live(held->fields.inner));
}

struct SyncTapIter : Iter<Access::deferred> {
  static Ref body(Deferred<SyncTapObject> tap) {
    Ref iterator = Ref::steal(PyObject_GetIter(tapped_inner(tap).get()));
    auto held = tap.take();
    std::swap(held->fields.iterator, iterator);  // the one replaced goes once the tap is free
    return Ref::borrow(self_object(*held));
  }
};

struct SyncTapNext : Next<Access::deferred> {
  static Ref body(Deferred<SyncTapObject> tap) {
    Ref iterator;
    {
      auto held = tap.take();
      iterator = held->fields.iterator;
    }
    if (!iterator) raise(PyExc_TypeError, "the stream is not being iterated");
    PyObject* chunk = PyIter_Next(iterator.get());
    if (chunk == nullptr && PyErr_Occurred()) read_failed(tap);
    Ref owned = chunk != nullptr ? Ref::steal(chunk) : Ref();
    auto held = tap.take();
    if (owned) {
      held->fields.add(owned.get());
    } else {
      held->fields.whole = true;
    }
    return owned;
  }
};

struct SyncTapClose : Member<"close", Access::deferred> {
  static Ref body(Deferred<SyncTapObject> tap) {
    PyObject* closed = PyObject_CallMethodNoArgs(tapped_inner(tap).get(), kClose.get());
    if (closed == nullptr) read_failed(tap);
    Py_DECREF(closed);
    record_closed(tap);
    return Ref::borrow(Py_None);
  }
};

// The error `typ` (an instance, or a class with the value `val`) set as the pending one.
void set_thrown(PyObject* typ, PyObject* val) {
  if (PyExceptionInstance_Check(typ)) {
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(typ)), typ);
  } else if (given(val)) {
    PyErr_SetObject(typ, val);
  } else {
    PyErr_SetNone(typ);
  }
}

// One step of reading an asynchronous stream (a chunk, or closing it), awaited by the client:
// it forwards everything to the stream's own awaitable, cancellation included, and tells the
// tap how the step ended.
enum class StepKind : bool { next, close };

struct StepFields {
  Ref tap;
  Ref iterator;  // the stream's awaitable's iterator
  StepKind kind;

  template <class F>
  void each_ref(F&& f) {
    f(tap);
    f(iterator);
  }
};

struct TapStepObject : Instance<StepFields> {
  static constexpr std::string_view class_name = "AsyncStreamTapStep";
  static PyTypeObject* type();
};

// The iterator an `await` of the object drives.
Ref awaited_iterator(PyObject* awaitable) {
  PyAsyncMethods* methods = Py_TYPE(awaitable)->tp_as_async;
  if (methods == nullptr || methods->am_await == nullptr) {
    raise_type_mismatch(awaitable, "Awaitable");
  }
  return Ref::steal(methods->am_await(awaitable));
}

Ref new_step(PyObject* tap, PyObject* awaitable, StepKind kind) {
  return new_instance<TapStepObject>(
      StepFields{Ref::borrow(tap), awaited_iterator(awaitable), kind});
}

// The step raised `error` (pending): the tap learns of it, and it goes on unchanged.
[[noreturn]] void step_raised(const StepFields& fields) {
  Deferred<AsyncTapObject> tap(*reinterpret_cast<AsyncTapObject*>(live(fields.tap)));
  if (fields.kind == StepKind::next && PyErr_ExceptionMatches(PyExc_StopAsyncIteration)) {
    auto held = tap.take();
    held->fields.whole = true;
    throw PythonError{};
  }
  read_failed(tap);
}

// The step completed with `value`.
Ref step_completed(const StepFields& fields, Ref value) {
  Deferred<AsyncTapObject> tap(*reinterpret_cast<AsyncTapObject*>(live(fields.tap)));
  if (fields.kind == StepKind::next) {
    auto held = tap.take();
    held->fields.add(value.get());
  } else {
    record_closed(tap);
  }
  raise_stop_iteration(value.get());
}

Ref step_send(const StepFields& fields, PyObject* value) {
  PyObject* result = nullptr;
  switch (PyIter_Send(live(fields.iterator), value, &result)) {
    case PYGEN_NEXT:
      return Ref::steal(result);
    case PYGEN_RETURN:
      return step_completed(fields, Ref::steal(result));
    default:
      step_raised(fields);
  }
}

struct StepAwait : Await<Access::shared> {
  static Ref body(TapStepObject& step) { return Ref::borrow(self_object(step)); }
};
struct StepIter : Iter<Access::shared> {
  static Ref body(TapStepObject& step) { return Ref::borrow(self_object(step)); }
};
struct StepNext : Next<Access::shared> {
  static Ref body(TapStepObject& step) { return step_send(step.fields, Py_None); }
};
struct StepSend : Member<"send", Access::shared> {
  static constexpr Param params[] = {arg("value")};
  static Ref body(TapStepObject& step, Arguments<params> args) {
    return step_send(step.fields, args["value"]);
  }
};

// A completion seen through throw(): StopIteration carries the stream's result.
Ref thrown_result(const StepFields& fields, PyObject* result) {
  if (result != nullptr) return Ref::steal(result);
  if (!PyErr_ExceptionMatches(PyExc_StopIteration)) step_raised(fields);
  Ref stop = take_pending_exception();
  return step_completed(fields, Ref::steal(PyObject_GetAttrString(stop.get(), "value")));
}

struct StepThrow : Member<"throw", Access::shared> {
  static constexpr Param params[] = {arg("typ"), arg("val", "None"), arg("tb", "None")};
  static Ref body(TapStepObject& step, Arguments<params> args) {
    PyObject* iterator = live(step.fields.iterator);
    Ref method = optional_attribute(iterator, kThrow);
    if (!method) {
      // An iterator without throw() cannot be told: the error is raised here.
      set_thrown(args["typ"], args["val"]);
      step_raised(step.fields);
    }
    PyObject* forwarded[] = {args["typ"], args["val"], args["tb"]};
    std::size_t count = 1;
    while (count < 3 && forwarded[count] != nullptr) ++count;
    return thrown_result(step.fields, PyObject_Vectorcall(method.get(), forwarded, count, nullptr));
  }
};

struct StepClose : Member<"close", Access::shared> {
  static Ref body(TapStepObject& step) {
    PyObject* iterator = live(step.fields.iterator);
    if (Ref method = optional_attribute(iterator, kClose)) {
      if (PyObject_CallNoArgs(method.get()) == nullptr) step_raised(step.fields);
    }
    // A step closed before it completed read nothing whole: the exchange is dropped.
    Deferred<AsyncTapObject> tap(*reinterpret_cast<AsyncTapObject*>(live(step.fields.tap)));
    auto held = tap.take();
    if (!held->fields.done) held->fields.failed = true;
    return Ref::borrow(Py_None);
  }
};

struct AsyncTapAIter : AIter<Access::deferred> {
  static Ref body(Deferred<AsyncTapObject> tap) {
    Ref iterator = Ref::steal(PyObject_GetAIter(tapped_inner(tap).get()));
    auto held = tap.take();
    std::swap(held->fields.iterator, iterator);  // the one replaced goes once the tap is free
    return Ref::borrow(self_object(*held));
  }
};

struct AsyncTapANext : ANext<Access::deferred> {
  static Ref body(Deferred<AsyncTapObject> tap) {
    Ref iterator;
    PyObject* self = nullptr;
    {
      auto held = tap.take();
      iterator = held->fields.iterator;
      self = self_object(*held);
    }
    if (!iterator) raise(PyExc_TypeError, "the stream is not being iterated");
    PyAsyncMethods* methods = Py_TYPE(iterator.get())->tp_as_async;
    if (methods == nullptr || methods->am_anext == nullptr) {
      raise_type_mismatch(iterator.get(), "AsyncIterator");
    }
    Ref awaitable = Ref::steal(methods->am_anext(iterator.get()));
    return new_step(self, awaitable.get(), StepKind::next);
  }
};

// What aclose() returns: the stream's own close awaited through a step.
struct AsyncTapAclose : Member<"aclose", Access::deferred> {
  static Ref body(Deferred<AsyncTapObject> tap) {
    Ref inner;
    PyObject* self = nullptr;
    {
      auto held = tap.take();
      inner = Ref::borrow(live(held->fields.inner));
      self = self_object(*held);
    }
    Ref awaitable = Ref::steal(PyObject_CallMethodNoArgs(inner.get(), kAclose.get()));
    return new_step(self, awaitable.get(), StepKind::close);
  }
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
  return new_instance<AsyncResponseHookAwaitableObject>(AwaitableFields{
      Ref::borrow(coverage), Ref::borrow(request), Ref::borrow(response), Ref::borrow(result)});
}

// The hooks run before the client reads the body, and for a streamed response before the
// user does: a response not read yet is recorded once it is closed, through a tap on the
// stream the client reads (held by the client's bound stream), so that nothing here reads a
// body nobody asked for and a failing read fails in the client's own call. A response read
// already, or one outside a client, is recorded now (without a body unless it is read).
template <class Tap>
void watch_response(PyObject* coverage, PyObject* request, PyObject* response) {
  CoverageMapObject& map = *reinterpret_cast<CoverageMapObject*>(coverage);
  Ref closed = attribute(response, kIsClosed);
  Ref bound;
  Ref inner;
  if (check(PyObject_IsTrue(closed.get())) == 0) {
    bound = optional_attribute(response, kStream);
    if (bound) inner = optional_attribute(bound.get(), kBoundStream);
  }
  if (!inner) {
    convert_async_httpx_interaction(map, request, response);
    return;
  }
  TapFields fields;
  fields.exchange = read_unread_httpx_exchange(request, response);
  fields.coverage = Ref::borrow(coverage);
  fields.response = Ref::borrow(response);
  fields.inner = std::move(inner);
  Ref tap = new_instance<Tap>(std::move(fields));
  check(PyObject_SetAttr(bound.get(), kBoundStream.get(), tap.get()));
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
    watch_response<SyncTapObject>(hook.fields.coverage.get(), request.get(), response);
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

// The first step watches the response (see watch_response) and completes: the awaitable
// never suspends. Later steps find it consumed.
using HookAwaitable = Deferred<AsyncResponseHookAwaitableObject>;

Ref awaitable_step(HookAwaitable awaitable) {
  Ref coverage;
  Ref result;
  Ref request;
  Ref response;
  {
    auto held = awaitable.take();
    AwaitableFields& fields = held->fields;
    if (fields.consumed) return Ref();
    fields.consumed = true;
    coverage = fields.coverage;
    result = std::move(fields.result);
    request = fields.request;
    response = fields.response;
  }
  watch_response<AsyncTapObject>(coverage.get(), request.get(), response.get());
  raise_stop_iteration(result.get());
}

void consume(HookAwaitable awaitable) {
  auto held = awaitable.take();
  held->fields.consumed = true;
}

struct AwaitableNext : Next<Access::deferred> {
  static Ref body(HookAwaitable awaitable) { return awaitable_step(awaitable); }
};

struct AwaitableSend : Member<"send", Access::deferred> {
  static constexpr Param params[] = {arg("value")};
  static Ref body(HookAwaitable awaitable, Arguments<params> /*args*/) {
    if (Ref step = awaitable_step(awaitable)) return step;
    raise_stop_iteration(Py_None);
  }
};

// An error thrown in before the first step ends the awaitable unrecorded.
struct AwaitableThrow : Member<"throw", Access::deferred> {
  static constexpr Param params[] = {arg("typ"), arg("val", "None"), arg("tb", "None")};
  static Ref body(HookAwaitable awaitable, Arguments<params> args) {
    consume(awaitable);
    set_thrown(args["typ"], args["val"]);
    throw PythonError{};
  }
};

struct AwaitableClose : Member<"close", Access::deferred> {
  static Ref body(HookAwaitable awaitable) {
    consume(awaitable);
    return Ref::borrow(Py_None);
  }
};

PyTypeObject* AsyncResponseHookAwaitableObject::type() {
  return member_class<AsyncResponseHookAwaitableObject, AwaitableConstructor, AwaitableAwait,
                      AwaitableIter, AwaitableNext, AwaitableSend, AwaitableThrow, AwaitableClose>(
      "builtins.AsyncResponseHookAwaitable", nullptr,
      dealloc_instance<AsyncResponseHookAwaitableObject>);
}

PyTypeObject* SyncTapObject::type() {
  return member_class<SyncTapObject, SyncTapIter, SyncTapNext, SyncTapClose>(
      "builtins.SyncStreamTap", nullptr, dealloc_instance<SyncTapObject>,
      traverse_instance<SyncTapObject>, clear_instance<SyncTapObject>);
}

PyTypeObject* AsyncTapObject::type() {
  return member_class<AsyncTapObject, AsyncTapAIter, AsyncTapANext, AsyncTapAclose>(
      "builtins.AsyncStreamTap", nullptr, dealloc_instance<AsyncTapObject>,
      traverse_instance<AsyncTapObject>, clear_instance<AsyncTapObject>);
}

PyTypeObject* TapStepObject::type() {
  return member_class<TapStepObject, StepAwait, StepIter, StepNext, StepSend, StepThrow, StepClose>(
      "builtins.AsyncStreamTapStep", nullptr, dealloc_instance<TapStepObject>,
      traverse_instance<TapStepObject>, clear_instance<TapStepObject>);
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
