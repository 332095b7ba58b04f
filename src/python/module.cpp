// The extension module palomint_native: multi-phase initialisation adding CoverageMap and
// __all__, and nothing else.
#include <mutex>

#include "python/binding.h"
#include "python/coverage_map.h"
#include "python/load_thread.h"

namespace palomint::python {

namespace {

Ref exec_steps(PyObject* module) {
  if (!PyModule_Check(module)) raise_type_mismatch(module, "module");
  PyTypeObject* coverage_map = CoverageMapObject::type();
  Ref names = optional_attribute(module, "__all__");
  if (!names) {
    names = Ref::steal(PyList_New(0));
    check(PyObject_SetAttrString(module, "__all__", names.get()));
  } else if (!PyList_Check(names.get())) {
    raise_type_mismatch(names.get(), "list");
  }
  Ref name = Ref::steal(PyUnicode_FromString("CoverageMap"));
  if (PyList_Append(names.get(), name.get()) < 0) {
    palomint::throw_internal_error("could not append __name__ to __all__");
  }
  check(PyModule_AddObjectRef(module, "CoverageMap", reinterpret_cast<PyObject*>(coverage_map)));
  // Once the interpreter is gone, daemon threads' loads are called off before exit() runs.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { Py_AtExit(&end_loads_at_exit); });
  return Ref::borrow(Py_None);
}

int exec_module(PyObject* module) {
  PyObject* result =
      guarded({"palomint_native", "exec_module"}, [module] { return exec_steps(module); });
  if (result == nullptr) return -1;
  Py_DECREF(result);
  return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
#if PY_VERSION_HEX >= 0x030D0000
    // Every map guards itself with its borrow flag; nothing relies on the GIL.
    {Py_mod_gil, Py_MOD_GIL_NOT_USED},
#endif
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "palomint_native", "", 0, nullptr, slots, nullptr, nullptr, nullptr,
};

}  // namespace

}  // namespace palomint::python

PyMODINIT_FUNC PyInit_palomint_native() {
  return PyModuleDef_Init(&palomint::python::module_definition);
}
