#include "python/integrations.h"

namespace palomint::python {

// The list stored under hooks["response"] (a new one when the lookup fails); TypeError with
// `not_list` when it is no list.
Ref response_hook_list(PyObject* hooks, const char* not_list) {
  Ref key = Ref::steal(PyUnicode_FromString("response"));
  PyObject* found = PyObject_GetItem(hooks, key.get());
  if (found == nullptr) {
    PyErr_Clear();
    return Ref::steal(PyList_New(0));
  }
  Ref list = Ref::steal(found);
  if (!PyList_Check(found)) raise(PyExc_TypeError, not_list);
  return list;
}

void append_response_hook(PyObject* hooks, PyObject* list, const Ref& hook) {
  check(PyList_Append(list, hook.get()));
  Ref key = Ref::steal(PyUnicode_FromString("response"));
  check(PyObject_SetItem(hooks, key.get(), list));
}

Ref module_attribute(const char* module_name, const char* name) {
  Ref module = Ref::steal(PyImport_ImportModule(module_name));
  return Ref::steal(PyObject_GetAttrString(module.get(), name));
}

void raise_stop_iteration(PyObject* value) {
  // A tuple given to PyErr_SetObject would become the arguments: make the instance first.
  Ref stop = Ref::steal(PyObject_CallOneArg(PyExc_StopIteration, value));
  PyErr_SetObject(PyExc_StopIteration, stop.get());
  throw PythonError{};
}

}  // namespace palomint::python
