// requests: a ResponseHook in a session's response hooks records every exchange.
#include "python/integrations.h"

namespace palomint::python {

namespace {

// The attribute read from each response in `HookCall`, because the session passes the hook only
// the response.
Name kRequest("request");

// Checks that the argument is a `requests.Session` whose hooks attribute is a dict, then appends a
// new ResponseHook bound to this plugin's coverage to the session's response hook list.
struct TrackSession : Member<"track_session", Access::shared> {
  static constexpr Param params[] = {arg("session")};
  static Ref body(RequestsPluginObject& plugin, Arguments<params> args) {
    PyObject* session = args["session"];
    Ref session_type = module_attribute("requests", "Session");
    if (!is_instance(session, session_type.get())) {
      raise(PyExc_TypeError, "Expected a `requests.Session` instance");
    }
    // `PyObject_GetAttrString` returns a new reference, so it is stolen rather than borrowed.
    Ref hooks = Ref::steal(PyObject_GetAttrString(session, "hooks"));
    if (!PyDict_Check(hooks.get())) raise(PyExc_TypeError, "Session hooks must be a dictionary");
    Ref list = response_hook_list(hooks.get(), "Session response hooks must be a list");
    append_response_hook(hooks.get(), list.get(),
                         new_on_map<ResponseHookObject>(plugin.fields.coverage.get()));
    // Returns the same session it was given.
    return Ref::borrow(session);
  }
};

struct Record : Member<"record", Access::shared> {
  static constexpr Param params[] = {arg("request"), arg("response"), arg("timestamp", "None")};
  static Ref body(RequestsPluginObject& plugin, Arguments<params> args) {
    PyObject* response = args["response"];
    // A response of None is passed on as nullptr, so a request can be recorded without any
    // response.
    convert_requests_interaction(plugin.fields.map(), args["request"],
                                 response == Py_None ? nullptr : response, args["timestamp"]);
    return Ref::borrow(Py_None);
  }
};

// Makes a hook on the plugin's coverage without attaching it to any session, so the caller
// registers it themselves.
struct NewResponseHook : Member<"response_hook", Access::shared> {
  static Ref body(RequestsPluginObject& plugin) {
    return new_on_map<ResponseHookObject>(plugin.fields.coverage.get());
  }
};

// The session calls its hooks with its send options as keywords; all but `stream` are
// ignored. A streamed response's body is the caller's to read (it may never end): the
// exchange is recorded without it.
struct HookCall : Call<Access::shared> {
  static constexpr Param params[] = {arg("response"), arg("timestamp", "None"),
                                     kwarg("stream", "None")};
  static constexpr bool extra_keywords = true;
  static Ref body(ResponseHookObject& hook, Arguments<params> args) {
    PyObject* response = args["response"];
    Ref request = attribute(response, kRequest);
    // Only a given, truthy `stream` counts as streamed; None, False or 0 still lets the body be
    // read.
    const bool streamed = args["stream"] != nullptr && check(PyObject_IsTrue(args["stream"])) == 1;
    // The final flag is false only for streamed responses, which is what keeps their body unread.
    convert_requests_interaction(hook.fields.map(), request.get(), response, args["timestamp"],
                                 !streamed);
    return Ref::borrow(Py_None);
  }
};

}  // namespace

// Exposes the coverage constructor plus `track_session`, `record` and `response_hook`.
PyTypeObject* RequestsPluginObject::type() {
  return member_class<RequestsPluginObject, CoverageConstructor<RequestsPluginObject>, TrackSession,
                      Record, NewResponseHook>("builtins.RequestsPlugin", nullptr,
                                               dealloc_instance<RequestsPluginObject>);
}

PyTypeObject* ResponseHookObject::type() {
  // The hook object's only behaviour is being called, through `HookCall`.
  return member_class<ResponseHookObject, CoverageConstructor<ResponseHookObject>, HookCall>(
      "builtins.ResponseHook", nullptr, dealloc_instance<ResponseHookObject>);
}

}  // namespace palomint::python
