#include "python/conversion.h"

#include <fmt/format.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace palomint::python {

namespace {

PyObject* abc_class(const char* name) {
  static OnceObject module_slot;
  PyObject* module =
      module_slot.get([] { return Ref::steal(PyImport_ImportModule("collections.abc")); });
  return PyObject_GetAttrString(module, name);
}

PyObject* sequence_abc() {
  static OnceObject slot;
  return slot.get([] { return Ref::steal(abc_class("Sequence")); });
}

PyObject* mapping_abc() {
  static OnceObject slot;
  return slot.get([] { return Ref::steal(abc_class("Mapping")); });
}

PyObject* number_marker_key() {
  static OnceObject slot;
  return slot.get([] {
    return Ref::steal(PyUnicode_FromStringAndSize(kNumberMarker.data(),
                                                  static_cast<Py_ssize_t>(kNumberMarker.size())));
  });
}

// The object's __dataclass_fields__, or null when it has none.
Ref dataclass_fields(PyObject* object) {
  return optional_attribute(object, "__dataclass_fields__");
}

// The smallest and largest integers a document number may take: -2^127 and 2^128 - 1.
constexpr std::string_view kLowestInteger = "-170141183460469231731687303715884105728";

class Converter {
 public:
  json::Value run(PyObject* object) {
    convert(object, 0);
    return builder_.finish();
  }

 private:
  // `depth` counts the containers around the object.
  void convert(PyObject* object, int depth) {
    if (object == Py_None) {
      builder_.push(json::Value::null());
    } else if (PyBool_Check(object)) {
      builder_.push(json::Value::boolean(object == Py_True));
    } else if (PyLong_Check(object)) {
      push_integer(object);
    } else if (PyList_Check(object) || PyTuple_Check(object)) {
      enter(depth);
      push_items(Ref::steal(PySequence_Tuple(object)).get(), depth);
    } else if (PyDict_Check(object)) {
      push_dict(object, depth);
    } else if (PyUnicode_Check(object)) {
      builder_.push_string(utf8_text(object));
    } else if (PyBytes_Check(object)) {
      raise(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
    } else if (PyByteArray_Check(object)) {
      raise(PyExc_TypeError, "unexpected type: " + type_mismatch_text(object, "bytes"));
    } else if (PyFloat_Check(object)) {
      push_float(PyFloat_AS_DOUBLE(object));
    } else if (PyAnySet_Check(object)) {
      enter(depth);
      // Sets are copied through their iterator, which refuses a set that changes meanwhile.
      push_items(Ref::steal(PySequence_Tuple(object)).get(), depth);
    } else if (is_instance(object, sequence_abc())) {
      enter(depth);
      push_items(Ref::steal(PySequence_Tuple(object)).get(), depth);
    } else if (is_instance(object, mapping_abc())) {
      if (Ref fields = dataclass_fields(object)) {
        push_dataclass(object, fields.get(), depth);
      } else {
        push_mapping(object, depth);
      }
    } else if (Ref fields = dataclass_fields(object)) {
      push_dataclass(object, fields.get(), depth);
    } else {
      raise(PyExc_TypeError, fmt::format("unsupported type {}", type_name(object)));
    }
  }

  static void enter(int depth) {
    if (depth >= json::kMaxDepth) {
      raise(PyExc_ValueError,
            fmt::format("recursion limit exceeded: the value nests deeper than {} levels",
                        json::kMaxDepth));
    }
  }

  void push_integer(PyObject* object) {
    Ref index = Ref::steal(PyNumber_Index(object));
    int overflow = 0;
    long long small = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (small == -1 && PyErr_Occurred()) throw PythonError{};
    if (overflow == 0) {
      builder_.push_number(std::to_string(small));
      return;
    }
    Ref bits_object = Ref::steal(PyObject_CallMethod(index.get(), "bit_length", nullptr));
    const long bits = PyLong_AsLong(bits_object.get());
    if (bits == -1 && PyErr_Occurred()) throw PythonError{};
    if (bits <= 128) {
      Ref text = Ref::steal(PyObject_Str(index.get()));
      std::string_view digits = utf8_text(text.get());
      if (overflow > 0 || bits < 128 || digits == kLowestInteger) {
        builder_.push_number(digits);
        return;
      }
    }
    raise(PyExc_OverflowError, "Python int larger than 128 bits");
  }

  void push_float(double value) {
    if (!std::isfinite(value)) {
      builder_.push(json::Value::null());
      return;
    }
    char* text = PyOS_double_to_string(value, 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
    if (text == nullptr) throw PythonError{};
    std::string owned(text);
    PyMem_Free(text);
    builder_.push_number(owned);
  }

  void push_items(PyObject* tuple, int depth) {
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple);
    for (Py_ssize_t i = 0; i < count; ++i) convert(PyTuple_GET_ITEM(tuple, i), depth + 1);
    builder_.end_array(static_cast<std::size_t>(count));
  }

  void push_dict(PyObject* dict, int depth) {
    if (!PyDict_CheckExact(dict)) {
      if (Ref fields = dataclass_fields(dict)) return push_dataclass(dict, fields.get(), depth);
      return push_mapping(dict, depth);
    }
    // One consistent snapshot of the members, so no other thread's change splits it.
    std::vector<std::pair<Ref, Ref>> members;
    {
      CriticalSection section(dict);
      members.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(dict)));
      Py_ssize_t position = 0;
      PyObject *key, *value;
      while (PyDict_Next(dict, &position, &key, &value)) {
        members.emplace_back(Ref::borrow(key), Ref::borrow(value));
      }
    }
    if (!members.empty() && is_number_marker(members.front().first.get())) {
      return push_marked_number(members.size(), members.front().second.get());
    }
    enter(depth);
    for (auto& [key, value] : members) push_member(key.get(), value.get(), depth);
    builder_.end_object(members.size());
  }

  void push_mapping(PyObject* mapping, int depth) {
    Ref keys = Ref::steal(PyMapping_Keys(mapping));
    Ref values = Ref::steal(PyMapping_Values(mapping));
    const Py_ssize_t count = PyList_GET_SIZE(keys.get());
    // A mapping whose keys() and values() disagree (a subclass hiding keys, say) is the
    // caller's mistake, not a broken invariant.
    if (PyList_GET_SIZE(values.get()) != count) {
      raise(PyExc_ValueError, "mapping keys and values differ in length");
    }
    if (count > 0 && is_number_marker(PyList_GET_ITEM(keys.get(), 0))) {
      return push_marked_number(static_cast<std::size_t>(count), PyList_GET_ITEM(values.get(), 0));
    }
    enter(depth);
    for (Py_ssize_t i = 0; i < count; ++i) {
      push_member(PyList_GET_ITEM(keys.get(), i), PyList_GET_ITEM(values.get(), i), depth);
    }
    builder_.end_object(static_cast<std::size_t>(count));
  }

  void push_dataclass(PyObject* object, PyObject* fields, int depth) {
    enter(depth);
    Ref names = Ref::steal(PyMapping_Keys(fields));
    const Py_ssize_t count = PyList_GET_SIZE(names.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* name = PyList_GET_ITEM(names.get(), i);
      check_key(name);
      Ref value = Ref::steal(PyObject_GetAttr(object, name));
      push_member(name, value.get(), depth);
    }
    builder_.end_object(static_cast<std::size_t>(count));
  }

  static void check_key(PyObject* key) {
    if (!PyUnicode_Check(key)) {
      raise(PyExc_TypeError, "unexpected type: " + type_mismatch_text(key, "str"));
    }
  }

  void push_member(PyObject* key, PyObject* value, int depth) {
    check_key(key);
    builder_.push_string(utf8_text(key));
    convert(value, depth + 1);
  }

  static bool is_number_marker(PyObject* key) {
    if (!PyUnicode_Check(key)) return false;
    const int equal = PyUnicode_Compare(key, number_marker_key());
    if (equal == -1 && PyErr_Occurred()) throw PythonError{};
    return equal == 0;
  }

  void push_marked_number(std::size_t member_count, PyObject* text) {
    if (member_count != 1) {
      raise(PyExc_ValueError,
            fmt::format("a number dict holds the key '{}' alone, this one has {} keys",
                        kNumberMarker, member_count));
    }
    if (!PyUnicode_Check(text)) {
      raise(PyExc_TypeError, "unexpected type: " + type_mismatch_text(text, "str"));
    }
    std::string_view digits = utf8_text(text);
    if (!json::is_json_number(digits)) {
      raise(PyExc_ValueError, fmt::format("invalid JSON number text: '{}'", digits));
    }
    builder_.push_number(digits);
  }

  json::TreeBuilder builder_;
};

Ref text_object(std::string_view text) {
  return Ref::steal(
      PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

}  // namespace

json::Value python_to_json_value(PyObject* object) {
  return Converter().run(object);
}

// Stored documents come from the readers or from python_to_json_value, both bounded at
// 127 levels, so the recursion is bounded too.
Ref json_to_python(const json::Value& value) {
  switch (value.kind()) {
    case json::Kind::Null:
      return Ref::borrow(Py_None);
    case json::Kind::Boolean:
      return Ref::borrow(value.as_bool() ? Py_True : Py_False);
    case json::Kind::Number: {
      Ref dict = Ref::steal(PyDict_New());
      Ref text = text_object(value.number_text());
      check(PyDict_SetItem(dict.get(), number_marker_key(), text.get()));
      return dict;
    }
    case json::Kind::String:
      return text_object(value.as_string());
    case json::Kind::Array: {
      auto items = value.items();
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      for (std::size_t i = 0; i < items.size(); ++i) {
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), json_to_python(items[i]).release());
      }
      return list;
    }
    case json::Kind::Object: {
      Ref dict = Ref::steal(PyDict_New());
      for (const json::Member& member : value.members()) {
        Ref key = text_object(member.name());
        Ref item = json_to_python(member.value);
        check(PyDict_SetItem(dict.get(), key.get(), item.get()));
      }
      return dict;
    }
  }
  return Ref::borrow(Py_None);
}

}  // namespace palomint::python
