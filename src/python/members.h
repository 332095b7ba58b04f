// Members of our Python classes, each declared once as a small struct:
//
//   struct Record : Member<"record", Access::exclusive> {
//     static constexpr Param params[] = {
//         arg("request"), arg("response"), arg("timestamp", "None")};
//     static constexpr const char* doc = "Records one exchange ...";
//     static Ref body(CoverageMapObject& map, Arguments<params> args);
//   };
//
// and listed once in its class's member table. A member without `params` takes no arguments;
// an Access::cls body takes the arguments only; an Access::replayed body receives
// Replayed<Object> instead of the instance, an Access::deferred body Deferred<Object>. A
// Property<"name", Access::shared> is a read-only attribute whose body takes the instance only.
// The type slots are members too: Constructor (the class's text signature comes from its
// params; body(PyTypeObject*, args) returns the new instance), Call (params, or
// `forwards_arguments` for a body taking the argument tuple and keyword dict as they came),
// Await, Iter, Next, AIter and ANext (body(instance); Next returns an empty Ref when exhausted).
// The text signature is made from the name and the parameters, so `__text_signature__` cannot drift
// from what binding accepts. The entry functions bind the arguments, check `self` and take the
// declared borrow before the body, and release it on every exit.
//
// A class record (the instance layout) provides `class_name`, `type()` and a `borrow` flag,
// and for Access::replayed members `replay(Object&)`, returning what those read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/internal_error.h"
#include "json/never_destroyed.h"
#include "python/binding.h"

namespace palomint::python {

enum class Access : std::uint8_t {
  cls,        // a class method: no instance, no borrow
  shared,     // `self` held shared
  exclusive,  // `self` held exclusively
  replayed,   // held exclusively, after the class's replay step
  deferred,   // taken exclusively by the body itself, once its arguments are read
};

enum class MemberKind : std::uint8_t {
  method,
  property,
  constructor,
  call,
  await,
  iter,
  next,
  aiter,
  anext
};

// A member's name as a template argument.
template <std::size_t N>
struct MemberName {
  char text[N];
  consteval MemberName(const char (&name)[N]) {
    for (std::size_t i = 0; i < N; ++i) text[i] = name[i];
  }
};

// The base of every member declaration: its name, the access it needs, an empty docstring
// unless the declaration gives one.
template <MemberName Name, Access A, MemberKind K = MemberKind::method>
struct Member {
  static constexpr const char* name = Name.text;
  static constexpr Access access = A;
  static constexpr MemberKind kind = K;
  static constexpr const char* doc = "";
};

template <MemberName Name, Access A>
using Property = Member<Name, A, MemberKind::property>;

using Constructor = Member<"__new__", Access::cls, MemberKind::constructor>;
template <Access A>
using Call = Member<"__call__", A, MemberKind::call>;
template <Access A>
using Await = Member<"__await__", A, MemberKind::await>;
template <Access A>
using Iter = Member<"__iter__", A, MemberKind::iter>;
template <Access A>
using Next = Member<"__next__", A, MemberKind::next>;
template <Access A>
using AIter = Member<"__aiter__", A, MemberKind::aiter>;
template <Access A>
using ANext = Member<"__anext__", A, MemberKind::anext>;

namespace detail {
consteval std::size_t param_index(std::span<const Param> params, std::string_view name) {
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (params[i].name == name) return i;
  }
  throw "no parameter of that name";  // evaluated only for a wrong name: a compile error
}
}  // namespace detail

// The bound arguments of one member, looked up by parameter name: `args["timestamp"]` is
// checked against the parameter list while compiling. Null where an argument was not given.
template <const auto& Params>
class Arguments {
 public:
  struct Name {
    std::size_t index;
    consteval Name(const char* name) : index(detail::param_index(Params, name)) {}
  };

  explicit Arguments(const Bound& bound) noexcept : bound_(bound) {}
  PyObject* operator[](Name name) const noexcept { return bound_[name.index]; }
  // By position in the parameter list, for a body that walks the list itself.
  PyObject* at(std::size_t index) const noexcept { return bound_[index]; }

 private:
  const Bound& bound_;
};

// The instance handed to a member declared Access::replayed, held exclusively from the start.
// What it may read is reached only through read(), which runs the class's replay step first;
// a body converts its arguments before it calls read(), so that a refused call leaves the
// instance as it was. Once a body has taken what it needs out of the instance it calls
// release(), before it makes its Python result: making Python objects may run finalizers
// that let other threads in, and those must not find the instance held.
template <class Object>
class Replayed {
 public:
  // `borrow` is the hold the caller took, and keeps until the body returns.
  Replayed(Object& object, std::optional<ExclusiveBorrow>& borrow) noexcept
      : object_(object), borrow_(borrow) {}

  decltype(auto) read() {
    if (!borrow_) throw_internal_error("the instance was read after it was released");
    return Object::replay(object_);
  }
  void release() noexcept { borrow_.reset(); }

 private:
  Object& object_;
  std::optional<ExclusiveBorrow>& borrow_;
};

// The instance held exclusively for as long as this lives.
template <class Object>
class Held {
 public:
  explicit Held(Object& object) : borrow_(object.borrow), object_(object) {}
  Object* operator->() const noexcept { return &object_; }
  Object& operator*() const noexcept { return object_; }

 private:
  ExclusiveBorrow borrow_;
  Object& object_;
};

// The instance handed to a member declared Access::deferred. The body reads and converts
// every Python object first and takes the instance only for the step that changes it, so
// that Python code run by a getter (which may switch threads or call back into the same
// object) never meets a held instance.
template <class Object>
class Deferred {
 public:
  explicit Deferred(Object& object) noexcept : object_(object) {}

  // RuntimeError "Already borrowed" when another call holds the instance.
  Held<Object> take() const { return Held<Object>(object_); }
  // What `read` takes out of the instance, held shared meanwhile; RuntimeError "Already
  // mutably borrowed" when another call holds it exclusively.
  template <class Read>
  auto read_shared(Read&& read) const {
    SharedBorrow borrow(object_.borrow);
    return read(static_cast<const Object&>(object_));
  }

 private:
  Object& object_;
};

template <class Object>
Object& downcast(PyObject* object) {
  if (object == nullptr || !PyObject_TypeCheck(object, Object::type())) {
    raise_type_mismatch(object, Object::class_name);
  }
  return *reinterpret_cast<Object*>(object);
}

namespace detail {

template <class M>
concept TakesArguments = requires {
  M::params;
};

template <class M>
concept ForwardsArguments = requires {
  requires M::forwards_arguments;
};

template <class M>
constexpr bool extra_keywords() {
  if constexpr (requires { M::extra_keywords; }) {
    return M::extra_keywords;
  } else {
    return false;
  }
}

// Binding takes positional parameters first, the required among them leading.
consteval bool well_ordered(std::span<const Param> params) {
  bool optional_seen = false;
  bool keyword_seen = false;
  for (const Param& param : params) {
    if (param.keyword_only) {
      keyword_seen = true;
    } else if (keyword_seen || (optional_seen && param.required())) {
      return false;
    }
    if (!param.required()) optional_seen = true;
  }
  return true;
}

template <class M>
constexpr Signature signature_of(std::string_view class_name) {
  static_assert(std::size(M::params) <= kMaxParams);
  static_assert(well_ordered(M::params));
  return Signature{class_name, M::name, M::params, extra_keywords<M>()};
}

template <class M>
Ref call_body(const Bound* bound) {
  if constexpr (TakesArguments<M>) {
    return M::body(Arguments<M::params>(*bound));
  } else {
    return M::body();
  }
}

template <class M, class Object>
Ref call_body(Object& object, const Bound* bound) {
  if constexpr (TakesArguments<M>) {
    return M::body(object, Arguments<M::params>(*bound));
  } else {
    return M::body(object);
  }
}

// The prologue every member runs before its body: the `self` check and the declared borrow.
template <class Object, class M>
Ref run(PyObject* self, const Bound* bound) {
  if constexpr (M::access == Access::cls) {
    return call_body<M>(bound);
  } else {
    Object& object = downcast<Object>(self);
    if constexpr (M::access == Access::deferred) {
      Deferred<Object> deferred(object);
      return call_body<M>(deferred, bound);
    } else if constexpr (M::access == Access::shared) {
      SharedBorrow borrow(object.borrow);
      return call_body<M>(object, bound);
    } else {
      if constexpr (M::access == Access::replayed) {
        std::optional<ExclusiveBorrow> borrow(std::in_place, object.borrow);
        Replayed<Object> replayed(object, borrow);
        return call_body<M>(replayed, bound);
      } else {
        ExclusiveBorrow borrow(object.borrow);
        return call_body<M>(object, bound);
      }
    }
  }
}

template <class Object, class M>
constexpr EntryName entry_name() {
  return EntryName{Object::class_name, M::name, ForwardsArguments<M>};
}

template <class Object, class M>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guarded(entry_name<Object, M>(), [&] {
    static constexpr Signature signature = signature_of<M>(Object::class_name);
    const Bound bound = bind_fastcall(signature, args, nargs, kwnames);
    return run<Object, M>(self, &bound);
  });
}

template <class Object, class M>
PyObject* noargs_entry(PyObject* self, PyObject* /*unused*/) {
  return guarded(entry_name<Object, M>(), [&] { return run<Object, M>(self, nullptr); });
}

template <class Object, class M>
PyObject* getter_entry(PyObject* self, void* /*closure*/) {
  return guarded(entry_name<Object, M>(), [&] { return run<Object, M>(self, nullptr); });
}

template <class Object, class M>
PyObject* new_entry(PyTypeObject* /*type*/, PyObject* args, PyObject* kwargs) {
  return guarded(entry_name<Object, M>(), [&] {
    static constexpr Signature signature = signature_of<M>(Object::class_name);
    const Bound bound = bind_call(signature, args, kwargs);
    return M::body(Arguments<M::params>(bound));
  });
}

template <class Object, class M>
PyObject* call_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded(entry_name<Object, M>(), [&] {
    if constexpr (ForwardsArguments<M>) {
      static_assert(M::access == Access::shared);
      Object& object = downcast<Object>(self);
      SharedBorrow borrow(object.borrow);
      return M::body(object, args, kwargs);
    } else if constexpr (TakesArguments<M>) {
      static constexpr Signature signature = signature_of<M>(Object::class_name);
      const Bound bound = bind_call(signature, args, kwargs);
      return run<Object, M>(self, &bound);
    } else {
      static constexpr Signature signature{Object::class_name, M::name, {}};
      const Bound bound = bind_call(signature, args, kwargs);
      return run<Object, M>(self, &bound);
    }
  });
}

template <class Object, class M>
PyObject* unary_entry(PyObject* self) {
  return guarded(entry_name<Object, M>(), [&] { return run<Object, M>(self, nullptr); });
}

// The type slot a slot member fills, or 0 for methods and properties.
constexpr int slot_id(MemberKind kind) {
  switch (kind) {
    case MemberKind::constructor:
      return Py_tp_new;
    case MemberKind::call:
      return Py_tp_call;
    case MemberKind::await:
      return Py_am_await;
    case MemberKind::iter:
      return Py_tp_iter;
    case MemberKind::next:
      return Py_tp_iternext;
    case MemberKind::aiter:
      return Py_am_aiter;
    case MemberKind::anext:
      return Py_am_anext;
    default:
      return 0;
  }
}

// One member as the class table needs it; `doc` is the docstring body.
struct MemberDef {
  MemberKind kind;
  bool class_method;
  const char* name;
  std::span<const Param> params;
  bool takes_arguments;
  const char* doc;
  PyCFunction method;
  getter get;
  void* slot_function;  // for a slot member
};

template <class Object, class M>
MemberDef member_def() {
  constexpr MemberKind kind = M::kind;
  MemberDef def{.kind = kind,
                .class_method = M::access == Access::cls,
                .name = M::name,
                .params = {},
                .takes_arguments = TakesArguments<M>,
                .doc = M::doc,
                .method = nullptr,
                .get = nullptr,
                .slot_function = nullptr};
  if constexpr (kind == MemberKind::constructor) {
    def.params = M::params;
    def.slot_function = reinterpret_cast<void*>(&new_entry<Object, M>);
  } else if constexpr (kind == MemberKind::call) {
    def.slot_function = reinterpret_cast<void*>(&call_entry<Object, M>);
  } else if constexpr (slot_id(kind) != 0) {
    def.slot_function = reinterpret_cast<void*>(&unary_entry<Object, M>);
  } else if constexpr (kind == MemberKind::property) {
    static_assert(!TakesArguments<M> && M::access != Access::cls);
    def.get = &getter_entry<Object, M>;
  } else if constexpr (TakesArguments<M>) {
    def.params = M::params;
    def.method = as_method(&fastcall_entry<Object, M>);
  } else {
    def.method = as_method(&noargs_entry<Object, M>);
  }
  return def;
}

}  // namespace detail

// The method and property tables of one class, with the docstrings they point to; built once
// and kept for the life of the process, as the interpreter keeps pointers into them.
class MemberTables {
 public:
  MemberTables(std::string_view class_name, std::span<const detail::MemberDef> members);
  MemberTables(const MemberTables&) = delete;
  MemberTables& operator=(const MemberTables&) = delete;

  PyMethodDef* methods() { return methods_.size() > 1 ? methods_.data() : nullptr; }
  PyGetSetDef* properties() { return properties_.size() > 1 ? properties_.data() : nullptr; }
  std::span<const PyType_Slot> slots() const { return slots_; }
  // "Name(a, b)\n--\n\n" for a class with a constructor, else null.
  const char* class_doc() const { return class_doc_.empty() ? nullptr : class_doc_.c_str(); }

 private:
  std::deque<std::string> docs_;
  std::vector<PyMethodDef> methods_;
  std::vector<PyGetSetDef> properties_;
  std::vector<PyType_Slot> slots_;
  std::string class_doc_;
};

// The tables of a class whose record is Object, members in the order given.
template <class Object, class... Members>
MemberTables& member_tables() {
  static const detail::MemberDef kDefs[] = {detail::member_def<Object, Members>()...};
  static NeverDestroyed<MemberTables> tables(Object::class_name, kDefs);
  return *tables;
}

// The class object of a record whose members are all in the list: created on the first
// call. `doc` is used when no Constructor member gives the class its text signature.
template <class Object, class... Members>
PyTypeObject* member_class(const char* full_name, const char* doc, destructor dealloc,
                           traverseproc traverse = nullptr, inquiry clear = nullptr) {
  static OnceObject slot;
  static const ClassSpec spec = [&] {
    MemberTables& tables = member_tables<Object, Members...>();
    return ClassSpec{.name = full_name,
                     .doc = tables.class_doc() != nullptr ? tables.class_doc() : doc,
                     .methods = tables.methods(),
                     .properties = tables.properties(),
                     .basic_size = static_cast<int>(sizeof(Object)),
                     .dealloc = dealloc,
                     .slots = tables.slots(),
                     .traverse = traverse,
                     .clear = clear};
  }();
  return class_object(slot, spec);
}

// "name($self, a, b=None, *, c=None)\n--\n\n" and the docstring body.
std::string member_doc(const char* name, bool class_method, std::span<const Param> params,
                       std::string_view body);

}  // namespace palomint::python
