// The test-client integrations: plugin, hook, wrapper and awaitable classes that attach a
// CoverageMap to requests sessions, httpx clients and the werkzeug and Django test clients,
// and the four CoverageMap properties that hand out the plugins.
#pragma once

#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/exchange.h"
#include "python/members.h"

namespace palomint::python {

// The record of an integration object: the object head, its borrow flag, then its fields.
template <class Fields>
struct Instance {
  PyObject ob_base;
  BorrowFlag borrow;
  Fields fields;
};

template <class Object>
Ref new_instance(decltype(Object::fields) fields) {
  PyTypeObject* type = Object::type();
  Ref object = Ref::steal(type->tp_alloc(type, 0));
  auto* record = reinterpret_cast<Object*>(object.get());
  new (&record->borrow) BorrowFlag(0);
  new (&record->fields) decltype(Object::fields)(std::move(fields));
  return object;
}

template <class Object>
void dealloc_instance(PyObject* self) {
  // Out of the collector's sight before the fields go, as releasing them may run it.
  if (PyType_IS_GC(Py_TYPE(self))) PyObject_GC_UnTrack(self);
  auto* record = reinterpret_cast<Object*>(self);
  std::destroy_at(&record->fields);
  std::destroy_at(&record->borrow);
  free_instance(self);
}

// The collector's hooks for a record whose fields hand their references to each_ref(f): a
// tracked client holds its wrappers, which hold the client's bound methods.
template <class Object>
int traverse_instance(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  int result = 0;
  reinterpret_cast<Object*>(self)->fields.each_ref([&](const Ref& ref) {
    if (result == 0 && ref) result = visit(ref.get(), arg);
  });
  return result;
}

template <class Object>
int clear_instance(PyObject* self) {
  reinterpret_cast<Object*>(self)->fields.each_ref([](Ref& ref) { ref = Ref(); });
  return 0;
}

// A reference of a record, which the collector may have cleared while breaking a cycle that
// something still reached.
inline PyObject* live(const Ref& ref) {
  if (!ref) raise(PyExc_RuntimeError, "the object was cleared by the garbage collector");
  return ref.get();
}

inline PyObject* self_object(auto& object) noexcept {
  return &object.ob_base;
}

// The one field of every plugin and hook: the map it records into, kept alive.
struct MapField {
  Ref coverage;
  CoverageMapObject& map() const { return *reinterpret_cast<CoverageMapObject*>(coverage.get()); }
};

#define PALOMINT_INTEGRATION_CLASS(Record, Name, Fields) \
  struct Record : Instance<Fields> {                     \
    static constexpr std::string_view class_name = Name; \
    static PyTypeObject* type();                         \
  }

PALOMINT_INTEGRATION_CLASS(RequestsPluginObject, "RequestsPlugin", MapField);
PALOMINT_INTEGRATION_CLASS(ResponseHookObject, "ResponseHook", MapField);
PALOMINT_INTEGRATION_CLASS(HttpxPluginObject, "HttpxPlugin", MapField);
PALOMINT_INTEGRATION_CLASS(SyncResponseHookObject, "SyncResponseHook", MapField);
PALOMINT_INTEGRATION_CLASS(AsyncResponseHookObject, "AsyncResponseHook", MapField);
PALOMINT_INTEGRATION_CLASS(FlaskPluginObject, "FlaskPlugin", MapField);
PALOMINT_INTEGRATION_CLASS(DjangoPluginObject, "DjangoPlugin", MapField);

#undef PALOMINT_INTEGRATION_CLASS

// A plugin or hook on the map `coverage` (already known to be a CoverageMap).
template <class Object>
Ref new_on_map(PyObject* coverage) {
  return new_instance<Object>(MapField{Ref::borrow(coverage)});
}

// The argument `coverage` as a CoverageMap: TypeError "argument 'coverage': ..." otherwise.
inline PyObject* coverage_argument(PyObject* coverage) {
  convert_argument("coverage", [&] { return &downcast_coverage_map(coverage); });
  return coverage;
}

// The constructor of every class whose one field is the map.
template <class Object>
struct CoverageConstructor : Constructor {
  static constexpr Param params[] = {arg("coverage")};
  static Ref body(Arguments<params> args) {
    return new_on_map<Object>(coverage_argument(args["coverage"]));
  }
};

// The list stored under hooks["response"] (a new one when the lookup fails); TypeError with
// `not_list` when it is no list.
Ref response_hook_list(PyObject* hooks, const char* not_list);
// Appends the hook to the list and stores the list as hooks["response"].
void append_response_hook(PyObject* hooks, PyObject* list, const Ref& hook);
// `module_name.name`, the module imported first.
Ref module_attribute(const char* module_name, const char* name);

// StopIteration carrying `value`, which completes an `await` with it.
[[noreturn]] void raise_stop_iteration(PyObject* value);

namespace members {

struct RequestsProperty : Property<"requests", Access::shared> {
  static Ref body(CoverageMapObject& map) {
    return new_on_map<RequestsPluginObject>(self_object(map));
  }
};
struct HttpxProperty : Property<"httpx", Access::shared> {
  static Ref body(CoverageMapObject& map) {
    return new_on_map<HttpxPluginObject>(self_object(map));
  }
};
struct DjangoProperty : Property<"django", Access::shared> {
  static Ref body(CoverageMapObject& map) {
    return new_on_map<DjangoPluginObject>(self_object(map));
  }
};
struct FlaskProperty : Property<"flask", Access::shared> {
  static Ref body(CoverageMapObject& map) {
    return new_on_map<FlaskPluginObject>(self_object(map));
  }
};

}  // namespace members

}  // namespace palomint::python
