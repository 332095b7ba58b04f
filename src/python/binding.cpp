/*
 * Implements the CPython helpers declared in binding.h. A failing helper sets a Python exception
 * and throws PythonError, either itself through raise() or by letting Ref::steal and check() see a
 * null or negative result. Argument binding runs bind_positional, then bind_keyword for each
 * keyword, then check_required, and fills a Bound array of borrowed pointers. Errors are worded
 * like the interpreter's own argument errors. Heap classes and the internal-error class are built
 * once through OnceObject slots and kept for the life of the process.
 */
#include "python/binding.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace palomint::python {

void raise(PyObject* type, std::string_view message) {
  // The "replace" handler turns invalid UTF-8 into replacement characters, so a bad message still
  // raises. If the text object cannot be made at all, steal throws with that error pending
  // instead.
  Ref text = Ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  PyErr_SetObject(type, text.get());
  throw PythonError{};
}

namespace {

Ref attribute_unless_missing(PyObject* value) {
  // A null from the getattr call means an error is pending. Only an AttributeError becomes an
  // empty Ref, and it is cleared so that no stale error remains.
  if (value == nullptr) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) throw PythonError{};
    PyErr_Clear();
    return Ref();
  }
  return Ref::steal(value);
}

}  // namespace

Ref optional_attribute(PyObject* object, const char* name) {
  return attribute_unless_missing(PyObject_GetAttrString(object, name));
}

Ref optional_attribute(PyObject* object, Name& name) {
  return attribute_unless_missing(PyObject_GetAttr(object, name.get()));
}

bool is_instance(PyObject* object, PyObject* type) {
  // PyObject_IsInstance gives -1 on error (thrown by check), 1 for true and 0 for false.
  return check(PyObject_IsInstance(object, type)) == 1;
}

Ref dict_item(PyObject* dict, PyObject* key) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* value = nullptr;
  check(PyDict_GetItemRef(dict, key, &value));
  return value != nullptr ? Ref::steal(value) : Ref();
#else
  PyObject* value = PyDict_GetItemWithError(dict, key);
  if (value == nullptr && PyErr_Occurred()) throw PythonError{};
  return Ref::borrow(value);
#endif
}

PyObject* LoadedClass::loaded() {
  // A null module without an error means it is not imported yet. Nothing is cached then, so a
  // later call looks again.
  if (PyObject* known = slot_.peek()) return known;
  PyObject* module = PyImport_GetModule(module_.get());
  if (module == nullptr) {
    if (PyErr_Occurred()) throw PythonError{};
    return nullptr;
  }
  Ref owned = Ref::steal(module);
  Ref found = optional_attribute(module, name_);
  // Only a type object is cached. A missing or non-type attribute leaves the slot empty, and the
  // returned class stays borrowed from the slot.
  if (!found || !PyType_Check(found.get())) return nullptr;
  return slot_.get([&] { return found; });
}

bool LoadedClass::is_class_of(PyObject* object) {
  PyTypeObject* type = Py_TYPE(object);
  if (PyObject* known = slot_.peek()) return reinterpret_cast<PyObject*>(type) == known;
  // Until the class is found, only a class of that name sends the search to sys.modules.
  const char* type_name = type->tp_name;
  // A tp_name such as "pkg.mod.Client" is compared by its last part, "Client".
  if (const char* dot = std::strrchr(type_name, '.')) type_name = dot + 1;
  if (std::strcmp(type_name, name_) != 0) return false;
  return reinterpret_cast<PyObject*>(type) == loaded();
}

Ref take_pending_exception() {
#if PY_VERSION_HEX >= 0x030C0000
  return Ref::steal(PyErr_GetRaisedException());
#else
  PyObject *type, *value, *traceback;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  Py_XDECREF(type);
  Py_XDECREF(traceback);
  return Ref::steal(value);
#endif
}

void restore_exception(Ref raised) {
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(raised.release());
#else
  PyObject* value = raised.release();
  PyErr_Restore(Py_NewRef(Py_TYPE(value)), value, PyException_GetTraceback(value));
#endif
}

void say_what_ran_out(const EntryName& entry) {
  // Only an exception whose args is an empty tuple gets new text; any other exception is put back
  // untouched. PyErr_Clear drops any error raised while reading args.
  Ref raised = take_pending_exception();
  PyObject* args = raised ? PyObject_GetAttrString(raised.get(), "args") : nullptr;
  const bool textless = args != nullptr && PyTuple_Check(args) && PyTuple_GET_SIZE(args) == 0;
  Py_XDECREF(args);
  PyErr_Clear();
  if (!textless) {
    restore_exception(std::move(raised));
    return;
  }
  // Made without the heap; failing to make its str raises MemoryError without it.
  std::array<char, 160> text{};
  // The views need not end in a null byte, hence %.*s. Owner "Client" and name "send" give "out of
  // memory in Client.send()"; longer text is cut at 159 characters.
  std::snprintf(text.data(), text.size(), "out of memory in %.*s.%.*s()",
                static_cast<int>(entry.owner.size()), entry.owner.data(),
                static_cast<int>(entry.name.size()), entry.name.data());
  PyErr_SetString(PyExc_MemoryError, text.data());
}

namespace {

std::string_view view_of(PyObject* text) {
  // The view points into the str's own UTF-8 buffer. Text that cannot be encoded, such as lone
  // surrogates, throws with the interpreter's error pending.
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  if (data == nullptr) throw PythonError{};
  return std::string_view(data, static_cast<std::size_t>(size));
}

// ["a"] gives "'a'", ["a","b"] gives "'a' and 'b'", and ["a","b","c"] gives "'a', 'b', and 'c'".
std::string quoted_list(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "and ";
    out += fmt::format("'{}'", names[i]);
  }
  return out;
}

std::string qualname(const Signature& signature) {
  return fmt::format("{}.{}()", signature.class_name, signature.name);
}

// Positional parameters come first, the required ones leading.
std::size_t positional_count(const Signature& signature) {
  // Relies on the Signature ordering: it counts only up to the first keyword-only parameter.
  std::size_t count = 0;
  while (count < signature.params.size() && !signature.params[count].keyword_only) ++count;
  return count;
}

std::size_t required_positional_count(const Signature& signature) {
  // Stops at the first optional or keyword-only parameter, so (a, b, c="1", *, d) gives 2.
  std::size_t count = 0;
  while (count < signature.params.size() && !signature.params[count].keyword_only &&
         signature.params[count].required()) {
    ++count;
  }
  return count;
}

[[noreturn]] void raise_missing(const Signature& signature, std::string_view kind,
                                const std::vector<std::string_view>& names) {
  // For example "Client.send() missing 2 required positional arguments: 'a' and 'b'".
  raise(PyExc_TypeError,
        fmt::format("{} missing {} required {} {}: {}", qualname(signature), names.size(), kind,
                    names.size() == 1 ? "argument" : "arguments", quoted_list(names)));
}

[[noreturn]] void raise_too_many_positional(const Signature& signature, std::size_t given) {
  const char* verb = given == 1 ? "was" : "were";
  const std::size_t positional = positional_count(signature);
  const std::size_t required = required_positional_count(signature);
  // With positional 2 and given 3, this reads "takes 2 positional arguments but 3 were given".
  // With 1 of them required, the next branch reads "takes from 1 to 2 positional arguments but 3
  // were given".
  if (required == positional) {
    raise(PyExc_TypeError, fmt::format("{} takes {} positional arguments but {} {} given",
                                       qualname(signature), positional, given, verb));
  }
  raise(PyExc_TypeError, fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                     qualname(signature), required, positional, given, verb));
}

void bind_keyword(const Signature& signature, Bound& bound, PyObject* name, PyObject* value) {
  if (!PyUnicode_Check(name)) raise(PyExc_TypeError, "keywords must be strings");
  std::string_view text = view_of(name);
  // Searches every parameter, positional ones included, so a positional parameter may also be
  // passed by keyword. A slot already filled by position or by an earlier keyword is refused.
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    if (signature.params[i].name != text) continue;
    if (bound[i] != nullptr) {
      raise(PyExc_TypeError,
            fmt::format("{} got multiple values for argument '{}'", qualname(signature), text));
    }
    bound[i] = value;
    return;
  }
  // With extra_keywords set, an unknown keyword is dropped without being bound.
  if (signature.extra_keywords) return;
  raise(PyExc_TypeError,
        fmt::format("{} got an unexpected keyword argument '{}'", qualname(signature), text));
}

void check_required(const Signature& signature, const Bound& bound) {
  std::vector<std::string_view> missing;
  const std::size_t positional = positional_count(signature);
  for (std::size_t i = 0; i < positional; ++i) {
    if (signature.params[i].required() && bound[i] == nullptr) {
      missing.push_back(signature.params[i].name);
    }
  }
  // raise_missing throws, so missing keyword-only names are reported only once every positional
  // one is present. This also means the second loop starts with an empty list.
  if (!missing.empty()) raise_missing(signature, "positional", missing);
  for (std::size_t i = positional; i < signature.params.size(); ++i) {
    if (signature.params[i].required() && bound[i] == nullptr) {
      missing.push_back(signature.params[i].name);
    }
  }
  if (!missing.empty()) raise_missing(signature, "keyword-only", missing);
}

Bound bind_positional(const Signature& signature, PyObject* const* args, Py_ssize_t nargs) {
  // Value-initialised, so every slot not given stays null.
  Bound bound{};
  const auto given = static_cast<std::size_t>(nargs);
  // The count is checked before anything is written, so the copy stays within the positional
  // parameters.
  if (given > positional_count(signature)) raise_too_many_positional(signature, given);
  for (std::size_t i = 0; i < given; ++i) bound[i] = args[i];
  return bound;
}

std::string_view short_name(std::string_view full_name) {
  // With no dot, rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  // "builtins.Client" gives "Client".
  return full_name.substr(full_name.rfind('.') + 1);
}

}  // namespace

std::string type_name(PyObject* object) {
  PyObject* name = PyType_GetQualName(Py_TYPE(object));
  // Every failure is cleared and replaced by a placeholder, so building an error text never
  // raises.
  if (name == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Ref owned = Ref::steal(name);
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(name, &size);
  if (data == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return std::string(data, static_cast<std::size_t>(size));
}

std::string type_mismatch_text(PyObject* object, std::string_view expected) {
  // A null argument, meaning not given, is reported as None.
  if (object == nullptr || object == Py_None) {
    return fmt::format("'None' is not an instance of '{}'", expected);
  }
  return fmt::format("'{}' object is not an instance of '{}'", type_name(object), expected);
}

void raise_type_mismatch(PyObject* object, std::string_view expected) {
  raise(PyExc_TypeError, type_mismatch_text(object, expected));
}

void raise_argument_error(std::string_view name, std::string_view text) {
  raise(PyExc_TypeError, fmt::format("argument '{}': {}", name, text));
}

void reraise_for_argument(std::string_view name) {
  // Any other error is thrown with its exception still pending. A TypeError is replaced by a new
  // TypeError whose text is the old str with the argument name in front.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) throw PythonError{};
  Ref error = take_pending_exception();
  Ref text = Ref::steal(PyObject_Str(error.get()));
  raise_argument_error(name, view_of(text.get()));
}

std::string_view utf8_text(PyObject* text) {
  return view_of(text);
}

std::string_view str_argument(PyObject* object) {
  // A missing argument and a non-str both give the type-mismatch TypeError.
  if (object == nullptr || !PyUnicode_Check(object)) raise_type_mismatch(object, "str");
  return view_of(object);
}

std::optional<std::string_view> optional_str_argument(PyObject* object) {
  if (!given(object)) return std::nullopt;
  return str_argument(object);
}

std::optional<std::string> fs_path_text(PyObject* object) {
  // Like os.fspath, __fspath__ is looked up on the type, not on the instance.
  if (!PyUnicode_Check(object) &&
      !PyObject_HasAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__fspath__")) {
    return std::nullopt;
  }
  // Errors of the object's own __fspath__ are the caller's to see.
  Ref path = Ref::steal(PyOS_FSPath(object));
  // A bytes path gives none, as does text that cannot be encoded to UTF-8 (its error is cleared).
  if (!PyUnicode_Check(path.get())) return std::nullopt;
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(path.get(), &size);
  if (data == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(data, static_cast<std::size_t>(size));
}

Bound bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames) {
  Bound bound = bind_positional(signature, args, nargs);
  if (kwnames != nullptr) {
    const Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < count; ++i) {
      // In the vectorcall layout the keyword values follow the positional ones, so value i sits at
      // args[nargs + i].
      bind_keyword(signature, bound, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]);
    }
  }
  check_required(signature, bound);
  return bound;
}

Bound bind_call(const Signature& signature, PyObject* args, PyObject* kwargs) {
  // The tuple's item array serves as the positional vector, the same form bind_fastcall receives.
  Bound bound = bind_positional(signature, &PyTuple_GET_ITEM(args, 0), PyTuple_GET_SIZE(args));
  if (kwargs != nullptr) {
    // The caller's keyword dict is ours alone for the call; no other thread sees it.
    Py_ssize_t position = 0;
    PyObject *name, *value;
    while (PyDict_Next(kwargs, &position, &name, &value)) {
      bind_keyword(signature, bound, name, value);
    }
  }
  check_required(signature, bound);
  return bound;
}

PyObject* internal_error_type() {
  static OnceObject slot;
  return slot.get([] {
    return Ref::steal(
        PyErr_NewException("palomint_native.InternalError", PyExc_BaseException, nullptr));
  });
}

void raise_internal_error(std::string_view message) {
  // Never throws. Each failure still leaves an exception set: a failed decode keeps its own error,
  // a failed class creation keeps the interpreter's error, and a failed std::string sets
  // MemoryError.
  try {
    std::string text(message);
    PySys_FormatStderr("palomint_native: internal error: %s\n", text.c_str());
    PyObject* type = internal_error_type();
    PyObject* value =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (value == nullptr) return;
    PyErr_SetObject(type, value);
    Py_DECREF(value);
  } catch (const PythonError&) {
    // The class could not be made; the interpreter's own error stays set.
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
}

ExclusiveBorrow::ExclusiveBorrow(BorrowFlag& flag) : flag_(flag) {
  Py_ssize_t expected = 0;
  // Succeeds only from 0. Any shared holder (n > 0) or exclusive holder (-1) fails at once, and
  // the destructor stores 0 again.
  if (!flag.compare_exchange_strong(expected, -1)) raise(PyExc_RuntimeError, "Already borrowed");
}

SharedBorrow::SharedBorrow(BorrowFlag& flag) : flag_(&flag) {
  Py_ssize_t current = flag.load();
  for (;;) {
    if (current == -1) raise(PyExc_RuntimeError, "Already mutably borrowed");
    // On failure compare_exchange_weak reloads current, so the loop retries with the fresh count
    // (2 becomes 3). It gives up only when an exclusive holder appears.
    if (flag.compare_exchange_weak(current, current + 1)) return;
  }
}

PyTypeObject* class_object(OnceObject& slot, const ClassSpec& spec) {
  return reinterpret_cast<PyTypeObject*>(slot.get([&spec] {
    std::vector<PyType_Slot> slots;
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
    if (spec.properties != nullptr) slots.push_back({Py_tp_getset, spec.properties});
    if (spec.dealloc != nullptr) {
      slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
    }
    // Traverse and clear are added together. Only this case sets Py_TPFLAGS_HAVE_GC, so only such
    // classes are tracked by the collector.
    if (spec.traverse != nullptr) {
      slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(spec.traverse)});
      slots.push_back({Py_tp_clear, reinterpret_cast<void*>(spec.clear)});
    }
    bool constructible = false;
    for (const PyType_Slot& slot : spec.slots) {
      slots.push_back(slot);
      if (slot.slot == Py_tp_new) constructible = true;
    }
    slots.push_back({0, nullptr});
    unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
    if (!constructible) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
    if (spec.traverse != nullptr) flags |= Py_TPFLAGS_HAVE_GC;
    // The fields are name, basic size, item size 0, flags and the slot list, which ends in the {0,
    // nullptr} entry.
    PyType_Spec type_spec{spec.name, spec.basic_size, 0, flags, slots.data()};
    PyObject* type = PyType_FromSpec(&type_spec);
    if (type == nullptr) {
      // Reports and clears the pending error before the C++ internal error is thrown.
      PyErr_WriteUnraisable(nullptr);
      palomint::throw_internal_error(
          fmt::format("An error occurred while initializing class {}", short_name(spec.name)));
    }
    Ref made = Ref::steal(type);
    auto* created = reinterpret_cast<PyTypeObject*>(type);
    // The class docstring was stored over a `__doc__` property: the property wins, so that
    // instances answer with their own docstring.
    for (PyGetSetDef* def = spec.properties; def != nullptr && def->name != nullptr; ++def) {
      if (std::string_view(def->name) != "__doc__") continue;
      // The descriptor is written into tp_dict directly because the type is immutable.
      // PyType_Modified then invalidates its attribute cache.
      Ref descriptor = Ref::steal(PyDescr_NewGetSet(created, def));
      check(PyDict_SetItemString(created->tp_dict, "__doc__", descriptor.get()));
      PyType_Modified(created);
      return made;
    }
    // A docstring that is only a text signature leaves no docstring, as for built-in classes.
    std::string_view doc = spec.doc != nullptr ? spec.doc : "";
    // A text-signature-only docstring such as "Client(url)\n--\n\n" ends with this marker, so
    // __doc__ becomes None.
    if (doc.ends_with("\n--\n\n")) {
      check(
          PyDict_SetItemString(reinterpret_cast<PyTypeObject*>(type)->tp_dict, "__doc__", Py_None));
      PyType_Modified(reinterpret_cast<PyTypeObject*>(type));
    }
    return made;
  }));
}

void free_instance(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // The object is untracked before its memory is freed, so the collector never visits freed
  // memory. The type reference held by every heap instance is dropped last, after tp_free has used
  // the type.
  if (PyType_IS_GC(type)) PyObject_GC_UnTrack(self);
  type->tp_free(self);
  Py_DECREF(type);
}

}  // namespace palomint::python
