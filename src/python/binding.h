// Our thin layer over the CPython C API: owned references, argument binding from
// per-member parameter lists, the entry convention, borrow flags, critical sections and
// heap classes created once on first use.
//
// Inside a member body a Python error travels as the C++ exception PythonError (the
// Python exception is already set); the entry function turns it back into a null result.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <cxxabi.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "json/internal_error.h"
#include "python/load_thread.h"

namespace palomint::python {

// Thrown after a Python exception has been set.
struct PythonError {};

// Whether this thread is being ended by the interpreter's exit, unwound from where it waited
// for the interpreter: it holds no lock then, so what its frames own stays unreleased.
inline bool thread_ending() noexcept {
#if PY_VERSION_HEX >= 0x030D0000
  return Py_IsFinalizing() && PyGILState_Check() == 0;
#else
  return _Py_IsFinalizing() && PyGILState_Check() == 0;
#endif
}

// An owned (counted) reference.
class Ref {
 public:
  Ref() noexcept = default;
  // Takes over a new reference; a null one means a Python error is pending.
  static Ref steal(PyObject* object) {
    if (object == nullptr) throw PythonError{};
    return Ref(object);
  }
  // Takes a new count on a borrowed reference.
  static Ref borrow(PyObject* object) noexcept {
    Py_XINCREF(object);
    return Ref(object);
  }
  Ref(const Ref& other) noexcept : object_(other.object_) { Py_XINCREF(object_); }
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr && !thread_ending()) Py_DECREF(object_);
  }

  PyObject* get() const noexcept { return object_; }
  PyObject* release() noexcept { return std::exchange(object_, nullptr); }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

// Throws PythonError when a C API call reported failure through -1.
inline int check(int status) {
  if (status < 0) throw PythonError{};
  return status;
}

[[noreturn]] void raise(PyObject* type, std::string_view message);

// The attribute, or null when the object has none (AttributeError); other errors raise.
Ref optional_attribute(PyObject* object, const char* name);

// isinstance(object, type), its errors raised.
bool is_instance(PyObject* object, PyObject* type);

// Takes the pending exception out of the interpreter, its traceback kept.
Ref take_pending_exception();
// Sets an exception taken so as pending again, as it was.
void restore_exception(Ref raised);

// The qualified name of the object's type, or "<failed to extract type name>".
std::string type_name(PyObject* object);
// "'{}' object is not an instance of '{}'", or "'None' is not an instance of '{}'".
std::string type_mismatch_text(PyObject* object, std::string_view expected);
[[noreturn]] void raise_type_mismatch(PyObject* object, std::string_view expected);
// TypeError "argument '{}': {}".
[[noreturn]] void raise_argument_error(std::string_view name, std::string_view text);

// Converts one named argument: a TypeError from the conversion gets the argument's name in
// front of its text; other errors pass unchanged.
// Re-raises the pending error: a TypeError with the argument's name in front of its text,
// any other error unchanged.
[[noreturn]] void reraise_for_argument(std::string_view name);

// Converts one named argument under the rule of reraise_for_argument.
template <class Convert>
decltype(auto) convert_argument(std::string_view name, Convert&& convert) {
  try {
    return std::forward<Convert>(convert)();
  } catch (const PythonError&) {
    reraise_for_argument(name);
  }
}

// UTF-8 text of a str (subclasses included); an unencodable string raises the
// interpreter's UnicodeEncodeError. The view lives as long as the object.
std::string_view utf8_text(PyObject* text);
// The same after a type check: TypeError with the type-mismatch text for a non-str.
std::string_view str_argument(PyObject* object);
// Absent or None gives none; otherwise as str_argument.
std::optional<std::string_view> optional_str_argument(PyObject* object);
// A file name from a str or an os.PathLike object (what os.fspath gives), as UTF-8 text;
// none when the object is neither, or names the file by bytes or unencodable text.
std::optional<std::string> fs_path_text(PyObject* object);

// The internal-error exception: a class derived directly from BaseException.
PyObject* internal_error_type();
// Sets the internal-error exception and writes its one-line diagnostic to standard error.
void raise_internal_error(std::string_view message);

// Which entry a call came through, for the text of a MemoryError it ends in.
struct EntryName {
  std::string_view owner;
  std::string_view name;
  // The entry runs the caller's own Python code (a wrapped client's call), whose MemoryError
  // is left as it was raised.
  bool runs_callers_code = false;
};

// Gives the pending MemoryError, where it has no text, one saying which call ran out.
void say_what_ran_out(const EntryName& entry);

// Runs a member body under the entry convention and returns its result to the interpreter.
// Not noexcept, nor is any entry: the interpreter ends a daemon thread at exit by unwinding
// it (pthread_exit), and that unwinding must pass through our frames to the thread's start.
template <class Body>
PyObject* guarded_here(Body&& body) {
  try {
    return std::forward<Body>(body)().release();
  } catch (abi::__forced_unwind&) {
    throw;
  } catch (const PythonError&) {
    if (!PyErr_Occurred()) raise_internal_error("error reported without an exception set");
  } catch (const palomint::InternalError& error) {
    raise_internal_error(error.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_error(error.what());
  }
  return nullptr;
}

// The same, on every entry: the body runs on the caller's stack, as does any Python code it
// calls; only the module's own work moves to a stack of its own (with_stack_room). The
// thread's first exception needs a block of its own, claimed here while memory is left.
template <class Body>
PyObject* guarded(const EntryName& entry, Body&& body) {
  if (!claim_thread_locals()) [[unlikely]] {
    PyErr_NoMemory();
    say_what_ran_out(entry);
    return nullptr;
  }
  bool out_of_memory = false;
  PyObject* result = guarded_here([&] {
    try {
      return std::forward<Body>(body)();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
      throw;
    }
  });
  if (result == nullptr && (out_of_memory || !entry.runs_callers_code) &&
      PyErr_ExceptionMatches(PyExc_MemoryError)) {
    say_what_ran_out(entry);
  }
  return result;
}

// One parameter of a member, as its text signature shows it.
struct Param {
  std::string_view name;
  std::string_view default_text{};  // "None", "True", "\"html\"", ...; empty: required
  bool keyword_only = false;

  constexpr bool required() const noexcept { return default_text.empty(); }
};

// A parameter that may be given by position or by keyword.
constexpr Param arg(std::string_view name, std::string_view default_text = {}) {
  return Param{name, default_text, false};
}
// A keyword-only parameter (after the "*" of the text signature).
constexpr Param kwarg(std::string_view name, std::string_view default_text = {}) {
  return Param{name, default_text, true};
}

// What argument binding needs of a member: the names for its error texts and its
// parameters, positional ones first, the required among them leading.
struct Signature {
  std::string_view class_name;
  std::string_view name;
  std::span<const Param> params;
  // Unknown keyword arguments are ignored rather than refused.
  bool extra_keywords = false;
};

inline constexpr std::size_t kMaxParams = 8;

// Borrowed argument values by parameter position; null where an argument was not given.
using Bound = std::array<PyObject*, kMaxParams>;

Bound bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames);
Bound bind_call(const Signature& signature, PyObject* args, PyObject* kwargs);

inline bool given(PyObject* argument) noexcept {
  return argument != nullptr && argument != Py_None;
}

// For PyMethodDef: the table stores every entry shape as a PyCFunction.
template <class Function>
PyCFunction as_method(Function* function) noexcept {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// 0 free, -1 held exclusively, n > 0 held shared by n callers.
using BorrowFlag = std::atomic<Py_ssize_t>;

// Never waits: a conflict is a RuntimeError at once.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag);
  ~ExclusiveBorrow() { flag_.store(0); }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;

 private:
  BorrowFlag& flag_;
};

class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag);
  ~SharedBorrow() {
    if (flag_ != nullptr) flag_->fetch_sub(1);
  }
  SharedBorrow(SharedBorrow&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  SharedBorrow& operator=(SharedBorrow&&) = delete;

 private:
  BorrowFlag* flag_;
};

// Per-object critical section of a free-threaded interpreter (3.13 and later); nothing where
// the GIL already serialises, and the section's type is only complete in free-threaded builds.
#if PY_VERSION_HEX >= 0x030D0000 && defined(Py_GIL_DISABLED)
#define PALOMINT_CRITICAL_SECTIONS 1
#else
#define PALOMINT_CRITICAL_SECTIONS 0
#endif

class CriticalSection {
 public:
#if PALOMINT_CRITICAL_SECTIONS
  explicit CriticalSection(PyObject* object) {
    PyCriticalSection_Begin(&section_, object);
  }
  ~CriticalSection() {
    PyCriticalSection_End(&section_);
  }
#else
  explicit CriticalSection(PyObject* /*object*/) {}
#endif
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

 private:
#if PALOMINT_CRITICAL_SECTIONS
  PyCriticalSection section_;
#endif
};

// The calling thread detached from the interpreter for a blocking call; no Python object
// may be touched while it lives.
class Detached {
 public:
  Detached() noexcept : state_(PyEval_SaveThread()) {}
  // Attaching again may end a daemon thread at exit by unwinding it (see guarded).
  ~Detached() noexcept(false) {
    if (state_ != nullptr) PyEval_RestoreThread(state_);
  }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

  // Attaches for a moment and runs the handlers of the signals that arrived since the last
  // look (a KeyboardInterrupt raised by one stays set); false when one raised. Only the main
  // thread runs handlers: elsewhere this finds none. Not noexcept: attaching may unwind.
  bool check_signals() {
    // Unwound while attaching, the thread never attached: the destructor must not try again.
    PyEval_RestoreThread(std::exchange(state_, nullptr));
    const bool clear = PyErr_CheckSignals() == 0;
    state_ = PyEval_SaveThread();
    return clear;
  }

 private:
  PyThreadState* state_;
};

// A Python object built once per process on first use. Two threads may race to build it;
// one result is published and the other dropped, so every caller sees the same object.
class OnceObject {
 public:
  constexpr OnceObject() noexcept = default;
  template <class Make>
  PyObject* get(Make&& make) {
    PyObject* current = object_.load(std::memory_order_acquire);
    if (current != nullptr) return current;
    Ref made = std::forward<Make>(make)();
    PyObject* expected = nullptr;
    if (object_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel)) {
      return made.release();  // kept for the life of the process
    }
    return expected;
  }
  // The object once built, else null.
  PyObject* peek() const noexcept { return object_.load(std::memory_order_acquire); }

 private:
  std::atomic<PyObject*> object_{nullptr};
};

// An attribute or key name made into an interned str once per process, so that a lookup on
// a hot path neither builds the text again nor hashes it.
class Name {
 public:
  explicit constexpr Name(const char* text) noexcept : text_(text) {}
  PyObject* get() {
    return slot_.get([this] { return Ref::steal(PyUnicode_InternFromString(text_)); });
  }

 private:
  const char* text_;
  OnceObject slot_;
};

// obj.name; what the read raises is raised.
inline Ref attribute(PyObject* object, Name& name) {
  return Ref::steal(PyObject_GetAttr(object, name.get()));
}
// The same by an interned name.
Ref optional_attribute(PyObject* object, Name& name);
// dict[key], or null when the key is missing. A strong reference, as another thread may
// replace the item meanwhile on a free-threaded interpreter.
Ref dict_item(PyObject* dict, PyObject* key);
// obj.name() with no arguments.
inline Ref call_method(PyObject* object, Name& name) {
  return Ref::steal(PyObject_CallMethodNoArgs(object, name.get()));
}

// A class defined by a module of a client library, found only once its users have imported
// that module (it is never imported here): recognising the library's own objects by their
// exact class lets a reader take their contents directly.
class LoadedClass {
 public:
  constexpr LoadedClass(const char* module, const char* name) noexcept
      : module_(module), name_(name) {}
  // Whether the object's class is exactly this one.
  bool is_class_of(PyObject* object);
  // The class (borrowed, kept for good), or null while its module is not imported.
  PyObject* loaded();

 private:
  Name module_;
  const char* name_;
  OnceObject slot_;
};

// A heap class: module "builtins", not subclassable, no instance dictionary and no weak
// references. Without a Py_tp_new slot it cannot be instantiated from Python.
struct ClassSpec {
  // "builtins." and the class name: the interpreter keeps a pointer to it for good.
  const char* name;
  const char* doc;  // for a class with a constructor, its text signature only
  PyMethodDef* methods = nullptr;
  PyGetSetDef* properties = nullptr;
  int basic_size = 0;
  destructor dealloc = nullptr;
  // Further type slots (constructor, call, await, iteration); without Py_tp_new the class
  // cannot be instantiated from Python.
  std::span<const PyType_Slot> slots = {};
  // For a class whose instances hold references that may lead back to them: the collector
  // then tracks its instances.
  traverseproc traverse = nullptr;
  inquiry clear = nullptr;
};

// Created on the first call; a failure goes to the unraisable hook and aborts with the
// internal error "An error occurred while initializing class {name}".
PyTypeObject* class_object(OnceObject& slot, const ClassSpec& spec);

// Frees an instance of a heap class after its record's destructor ran.
void free_instance(PyObject* self);

}  // namespace palomint::python
