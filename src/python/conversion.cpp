#include "python/conversion.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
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

// Converts without recursing: the containers open around the value being read wait in a list
// of their own, so that however deep the value nests, it takes the caller's stack one level
// deep, and so does the Python code its sequences and mappings run while they are read.
class Converter {
 public:
  json::Value run(PyObject* object) {
    visit(object);
    while (!open_.empty()) {
      Open& container = open_.back();
      if (container.next == container.count) {
        const auto count = static_cast<std::size_t>(container.count);
        if (container.kind == Open::Kind::items) {
          builder_.end_array(count);
        } else {
          builder_.end_object(count);
        }
        open_.pop_back();
        continue;
      }
      const Py_ssize_t i = container.next++;
      switch (container.kind) {
        case Open::Kind::items:
          visit(PyTuple_GET_ITEM(container.source.get(), i));
          break;
        case Open::Kind::members: {
          const auto& [key, value] = container.members[static_cast<std::size_t>(i)];
          push_member(key.get(), value.get());
          break;
        }
        case Open::Kind::mapping:
          push_member(PyList_GET_ITEM(container.source.get(), i),
                      PyList_GET_ITEM(container.values.get(), i));
          break;
        case Open::Kind::dataclass: {
          PyObject* name = PyList_GET_ITEM(container.source.get(), i);
          check_key(name);
          Ref value = Ref::steal(PyObject_GetAttr(container.values.get(), name));
          push_member(name, value.get());
          break;
        }
      }
    }
    return builder_.finish();
  }

 private:
  // A container whose items are being read: what it holds them in, and how far.
  struct Open {
    enum class Kind : std::uint8_t { items, members, mapping, dataclass };
    Kind kind;
    Ref source;  // items: the tuple of them; mapping: the keys; dataclass: the field names
    Ref values;  // mapping: the values; dataclass: the object
    std::vector<std::pair<Ref, Ref>> members;  // a dict's members
    Py_ssize_t count;
    Py_ssize_t next;
  };

  // Pushes a scalar, or opens a container whose items the loop of run() reads.
  void visit(PyObject* object) {
    const int depth = static_cast<int>(open_.size());  // the containers around the object
    if (object == Py_None) {
      builder_.push(json::Value::null());
    } else if (PyBool_Check(object)) {
      builder_.push(json::Value::boolean(object == Py_True));
    } else if (PyLong_Check(object)) {
      push_integer(object);
    } else if (PyList_Check(object) || PyTuple_Check(object)) {
      open_items(object, depth);
    } else if (PyDict_Check(object)) {
      open_dict(object, depth);
    } else if (PyUnicode_Check(object)) {
      builder_.push_string(utf8_text(object));
    } else if (PyBytes_Check(object)) {
      raise(PyExc_Exception, "invalid type: byte array, expected any valid JSON value");
    } else if (PyByteArray_Check(object)) {
      raise(PyExc_TypeError, "unexpected type: " + type_mismatch_text(object, "bytes"));
    } else if (PyFloat_Check(object)) {
      push_float(PyFloat_AS_DOUBLE(object));
    } else if (PyAnySet_Check(object)) {
      // Sets are copied through their iterator, which refuses a set that changes meanwhile.
      open_items(object, depth);
    } else if (is_instance(object, sequence_abc())) {
      open_items(object, depth);
    } else if (is_instance(object, mapping_abc())) {
      if (Ref fields = dataclass_fields(object)) {
        open_dataclass(object, fields.get(), depth);
      } else {
        open_mapping(object, depth);
      }
    } else if (Ref fields = dataclass_fields(object)) {
      open_dataclass(object, fields.get(), depth);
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

  // The items are read off a tuple copy of the sequence or set.
  void open_items(PyObject* sequence, int depth) {
    enter(depth);
    Ref tuple = Ref::steal(PySequence_Tuple(sequence));
    const Py_ssize_t count = PyTuple_GET_SIZE(tuple.get());
    open_.push_back(Open{Open::Kind::items, std::move(tuple), Ref(), {}, count, 0});
  }

  void open_dict(PyObject* dict, int depth) {
    if (!PyDict_CheckExact(dict)) {
      if (Ref fields = dataclass_fields(dict)) return open_dataclass(dict, fields.get(), depth);
      return open_mapping(dict, depth);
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
    const auto count = static_cast<Py_ssize_t>(members.size());
    open_.push_back(Open{Open::Kind::members, Ref(), Ref(), std::move(members), count, 0});
  }

  void open_mapping(PyObject* mapping, int depth) {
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
    open_.push_back(Open{Open::Kind::mapping, std::move(keys), std::move(values), {}, count, 0});
  }

  // The members are the fields, each read off the object when its turn comes.
  void open_dataclass(PyObject* object, PyObject* fields, int depth) {
    enter(depth);
    Ref names = Ref::steal(PyMapping_Keys(fields));
    const Py_ssize_t count = PyList_GET_SIZE(names.get());
    open_.push_back(
        Open{Open::Kind::dataclass, std::move(names), Ref::borrow(object), {}, count, 0});
  }

  static void check_key(PyObject* key) {
    if (!PyUnicode_Check(key)) {
      raise(PyExc_TypeError, "unexpected type: " + type_mismatch_text(key, "str"));
    }
  }

  void push_member(PyObject* key, PyObject* value) {
    check_key(key);
    builder_.push_string(utf8_text(key));
    visit(value);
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
  std::vector<Open> open_;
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
