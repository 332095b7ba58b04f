#include "python/members.h"

namespace palomint::python {

std::string member_doc(const char* name, bool class_method, std::span<const Param> params,
                       std::string_view body) {
  std::string doc = name;
  doc += class_method ? "($cls" : "($self";
  bool keyword_only = false;
  for (const Param& param : params) {
    if (param.keyword_only && !keyword_only) {
      doc += ", *";
      keyword_only = true;
    }
    doc += ", ";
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

MemberTables::MemberTables(std::span<const detail::MemberDef> members) {
  for (const detail::MemberDef& member : members) {
    if (member.kind == MemberKind::property) {
      properties_.push_back({member.name, member.get, nullptr, member.doc, nullptr});
      continue;
    }
    // A deque never moves its strings, so the pointers stay valid as it grows.
    const std::string& doc =
        docs_.emplace_back(member_doc(member.name, member.class_method, member.params, member.doc));
    int flags = member.takes_arguments ? METH_FASTCALL | METH_KEYWORDS : METH_NOARGS;
    if (member.class_method) flags |= METH_CLASS;
    methods_.push_back({member.name, member.method, flags, doc.c_str()});
  }
  methods_.push_back({nullptr, nullptr, 0, nullptr});
  properties_.push_back({nullptr, nullptr, nullptr, nullptr, nullptr});
}

}  // namespace palomint::python
