/*
 * Turns a class's member definitions into the CPython method, property and slot tables, and writes
 * the text-signature docstrings the interpreter reads for `__text_signature__`. signature_doc
 * writes the name, the parameter list, the "\n--\n\n" separator, then the body. member_doc passes
 * "$self" or "$cls" as the leading parameter. A constructor fills a type slot and gives the class
 * its docstring rather than adding a method.
 */
#include "python/members.h"

namespace palomint::python {

namespace {

// "name(first, a, b=None, *, c=None)\n--\n\n" and the body; no `first` when it is empty.
std::string signature_doc(std::string_view name, std::string_view first,
                          std::span<const Param> params, std::string_view body) {
  std::string doc(name);
  doc += '(';
  doc += first;
  bool keyword_only = false;
  // With an empty `first`, as for the class signature, no comma comes before the first parameter.
  bool separate = !first.empty();
  for (const Param& param : params) {
    // The bare "*" goes in once, before the first keyword-only parameter: with a, b=None and
    // keyword-only c=None after "$self", the result is "name($self, a, b=None, *, c=None)".
    if (param.keyword_only && !keyword_only) {
      doc += separate ? ", *" : "*";
      separate = true;
      keyword_only = true;
    }
    if (separate) doc += ", ";
    separate = true;
    doc += param.name;
    if (!param.required()) {
      doc += '=';
      doc += param.default_text;
    }
  }
  doc += ")\n--\n\n";
  doc += body;
  return doc;
}

}  // namespace

std::string member_doc(const char* name, bool class_method, std::span<const Param> params,
                       std::string_view body) {
  return signature_doc(name, class_method ? "$cls" : "$self", params, body);
}

MemberTables::MemberTables(std::string_view class_name,
                           std::span<const detail::MemberDef> members) {
  for (const detail::MemberDef& member : members) {
    // Slot members, the constructor among them, go only into the slot list and never into the
    // method table.
    if (const int slot = detail::slot_id(member.kind); slot != 0) {
      slots_.push_back({slot, member.slot_function});
      if (member.kind == MemberKind::constructor) {
        // The class's docstring is its text signature only: "Name(coverage)".
        class_doc_ = signature_doc(class_name, "", member.params, "");
      }
      continue;
    }
    if (member.kind == MemberKind::property) {
      properties_.push_back({member.name, member.get, nullptr, member.doc, nullptr});
      continue;
    }
    // A deque never moves its strings, so the pointers stay valid as it grows.
    const std::string& doc =
        docs_.emplace_back(member_doc(member.name, member.class_method, member.params, member.doc));
    // Members with parameters use the fastcall entry that binds positional and keyword arguments;
    // the rest take none.
    int flags = member.takes_arguments ? METH_FASTCALL | METH_KEYWORDS : METH_NOARGS;
    if (member.class_method) flags |= METH_CLASS;
    methods_.push_back({member.name, member.method, flags, doc.c_str()});
  }
  // Both tables end with an all-null sentinel entry, so methods() and properties() return null
  // when it is the only entry.
  methods_.push_back({nullptr, nullptr, 0, nullptr});
  properties_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
}

}  // namespace palomint::python
