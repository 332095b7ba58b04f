/*
 * Turns a JSON schema and its keyword coverage map into annotated lines, then into HTML tables or
 * compact data for the page script. AnnotatingSerializer pretty-prints the schema with two blanks
 * per level and looks up each line's keyword entry by its JSON pointer. It hides documentation,
 * example and extension lines, and can fold a shared component whose block an earlier schema
 * already produced; SharedLookups keeps those per-value walks across the schemas of a page.
 * render_schema_lines then splits the lines into main lines and the named components under
 * "components/schemas" or "definitions", picking one of four view shapes. A shape is either
 * written at once as HTML rows with valid and invalid cells, or handed to LazySchemaViews, which
 * interns repeated tables, components and lists and writes them as one JSON object.
 * render_schema_view and render_called_schema_view head each group of parameters and call
 * render_item_view per item, sharing the id counter and header flag of SchemaViewState.
 */
#include "openapi/report/html_schema.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>
#include <utility>

#include "json/hash_tables.h"
#include "json/never_destroyed.h"
#include "json/text_map.h"
#include "openapi/report/report_json.h"
#include "referencing/pointer.h"

namespace palomint::openapi {

using namespace std::string_view_literals;

namespace {

// The one escaper behind both forms: `quote` says whether the quotation mark is escaped
// (attributes) and U+00A0 kept, or the reverse (element text).
template <bool kAttribute>
void escape_html(std::string& out, std::string_view text) {
  // plain marks where the not yet copied text begins, so each unescaped run is appended in one
  // piece; for "a<b", "a" is copied when "<" is met, "&lt;" follows, plain becomes 2 and the final
  // append adds "b".
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view replacement;
    switch (text[i]) {
      case '&':
        replacement = "&amp;";
        break;
      case '<':
        replacement = "&lt;";
        break;
      case '>':
        replacement = "&gt;";
        break;
      case '"':
        if (kAttribute) replacement = "&quot;";
        break;
      // Only in element text is the UTF-8 pair C2 A0 (U+00A0) written as "&nbsp;", consuming both
      // bytes; in attributes, or when C2 is followed by another byte, the byte stays part of the
      // plain run.
      case '\xC2':
        if (!kAttribute && i + 1 < text.size() && text[i + 1] == '\xA0') {
          out.append(text.substr(plain, i - plain));
          out += "&nbsp;";
          plain = i + 2;
          ++i;
        }
        continue;
      default:
        break;
    }
    // Characters with no replacement, such as a quotation mark in element text, stay in the plain
    // run.
    if (replacement.empty()) continue;
    out.append(text.substr(plain, i - plain));
    out += replacement;
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

// Containers whose members are names chosen by the schema author, not keywords, so a member there
// is never read as an extension even when it starts with "x-".
bool is_property_container(std::string_view name) {
  return name == "$defs" || name == "properties" || name == "definitions" ||
         name == "dependentSchemas" || name == "patternProperties";
}

// Member names whose lines are hidden when they carry no entry; "x-nullable" is the one "x-" name
// that stays visible.
bool is_dropped_extension(std::string_view name) {
  return name == "discriminator" || (name.starts_with("x-") && name != "x-nullable");
}

// Documentation keywords: their lines are hidden when no keyword entry is found for them.
bool is_documentation(std::string_view name) {
  return name == "title" || name == "examples" || name == "deprecated" || name == "description";
}

// Deeper values are shown as one ellipsis line; no real schema nests this far.
constexpr int kMaxLevel = 512;

// Writes the schema once into a single buffer, keeping one Span per visible line; a stack of
// segments mirrors the JSON pointer of the line being written. Entries come either from the map's
// own slots or from shared parts (the chain's bases), and inside a shared part the lookups are
// recorded or replayed per walked value. run moves the buffer out, so each instance serves one
// run.
class AnnotatingSerializer {
 public:
  // Folding needs lookups, since folded blocks are kept on their walks. The constructor first
  // gathers the locations of annotation values (defaults and examples) so every line at or under
  // them can be hidden; "" stands for the root.
  AnnotatingSerializer(const KeywordMap& map, SharedLookups* lookups, bool fold)
      : map_(map), lookups_(lookups), fold_(fold && lookups != nullptr) {
    std::string location;
    map.visit_all_states([&](std::size_t first, std::span<const EntryState> states) {
      for (std::size_t i = 0; i < states.size(); ++i) {
        if (states[i].kind == KeywordEntryKind::AnnotationValue) {
          map.write_key_at(first + i, location);
          example_locations_.insert(location);
        }
      }
    });
    root_in_example_ = example_locations_.contains("");
    index_segments();
    spans_.reserve(32);
    text_->reserve(1024);
  }

  // The last end_line ends the root's closing line or its only scalar line. The text is held
  // through a unique_ptr, so the string views taken below stay valid when the result is moved;
  // lines with a constant use the shared bracket text instead of the buffer.
  AnnotatedSchema run(const json::Value& schema) {
    write_value(schema, 0);
    end_line();
    AnnotatedSchema result{std::move(text_), {}, std::move(folds_)};
    result.lines.reserve(spans_.size());
    const std::string_view all = *result.text;
    for (const Span& span : spans_) {
      result.lines.push_back(
          {span.constant.empty() ? all.substr(span.offset, span.length) : span.constant,
           span.entry});
    }
    return result;
  }

 private:
  // A segment of the current pointer, with what the rules say of every line below it.
  struct Segment {
    // is_index chooses between index (array position) and name (member name); the flags are
    // derived once per segment and inherited by everything below it.
    bool is_index;
    std::size_t index;
    std::string_view name;
    std::size_t pointer_before;  // length of the pointer without this segment
    bool dropped;                // rule 3: inside an "examples" list or an extension
    bool in_example;             // inside a default or example value
  };
  // A kept line: offset and length point into the buffer unless constant is set, in which case the
  // line's bytes were removed from the buffer. entry may be null.
  struct Span {
    std::size_t offset;
    std::size_t length;
    std::string_view constant;
    const KeywordEntry* entry;
  };

  // Two blanks per level; collect_components relies on this, finding regions at 2 blanks and
  // components at 4 or 6.
  void indent(int level) { text_->append(static_cast<std::size_t>(level) * 2, ' '); }

  // True when segment i is a member directly inside a property container; in "/properties/x-id"
  // the "x-id" segment has "properties" as its parent, so it is not dropped as an extension.
  bool is_property_name(std::size_t i) const {
    return i > 0 && !stack_[i - 1].is_index && is_property_container(stack_[i - 1].name);
  }

  // Sets the top segment (pushed or replaced) and derives its pointer and flags.
  void set_top(bool is_index, std::size_t index, std::string_view name) {
    // The pointer is cut back to pointer_before and the new segment appended, so moving to a
    // sibling costs one truncation: from "/properties/a" to member "b" cuts to "/properties" and
    // appends "/b".
    Segment& top = stack_.back();
    top.is_index = is_index;
    top.index = index;
    top.name = name;
    pointer_.resize(top.pointer_before);
    pointer_ += '/';
    if (is_index) {
      // 24 characters hold any 64-bit value in decimal, which needs at most 20.
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
      pointer_.append(digits, end);
    } else {
      referencing::write_escaped_segment(pointer_, name);
    }
    // depth is the top segment's position; its parent is stack_[depth - 1], and at depth 0 the
    // root's example flag applies.
    const std::size_t depth = stack_.size() - 1;
    const bool parent_dropped = depth > 0 && stack_[depth - 1].dropped;
    const bool parent_in_example = depth > 0 ? stack_[depth - 1].in_example : root_in_example_;
    // An array item is dropped when its parent is a member named "examples"; a member is dropped
    // when its name is an extension or "discriminator" and it is not a property name; either way
    // everything below inherits it.
    top.dropped =
        parent_dropped ||
        (is_index ? depth > 0 && !stack_[depth - 1].is_index && stack_[depth - 1].name == "examples"
                  : is_dropped_extension(name) && !is_property_name(depth));
    // A segment is inside an example when its parent is, or when its own pointer is an
    // annotation-value location; the empty check skips the hash probe for maps with no such
    // values.
    top.in_example =
        parent_in_example || (!example_locations_.empty() && example_locations_.contains(pointer_));
    // The new pointer may be a shared base, or the base just left, so the part being walked is
    // re-evaluated on every change.
    track_shared_part();
  }

  // pointer_before records the container's pointer length so pop restores it exactly.
  void push(bool is_index, std::string_view name) {
    stack_.push_back(Segment{is_index, 0, {}, pointer_.size(), false, false});
    set_top(is_index, 0, name);
  }

  // Once the stack is shorter than the depth at which the current part was entered, the walk has
  // left that part's value.
  void pop() {
    pointer_.resize(stack_.back().pointer_before);
    stack_.pop_back();
    if (stack_.size() < inside_depth_) leave_shared_part();
  }

  // With inside_ cleared, later lookups go to the map's own entries again.
  void leave_shared_part() {
    inside_ = nullptr;
    walk_ = nullptr;
  }

  // A map's shared component entries sit under one base location each; looking them up by
  // the location relative to the base that the walk is inside of takes one probe of the
  // component's own index instead of one per enclosing location.
  struct SharedPart {
    // inventory indexes the part's entries by location relative to the base; first_slot is added
    // to an inventory slot to get the entry's slot in the whole map.
    const KeywordMap* inventory;
    std::size_t first_slot;
    bool foldable;  // a whole component whose lines depend on its value and inventory alone
  };

  // A component's own location: one segment under "/components/schemas" or "/definitions".
  static bool is_component_base(std::string_view base) {
    // "/components/schemas/Pet" qualifies; "/components/schemas/Pet/properties" does not (a
    // further slash) and "/definitions/" alone does not (nothing after the container).
    for (const std::string_view container : {"/components/schemas/"sv, "/definitions/"sv}) {
      if (base.starts_with(container) && base.size() > container.size() &&
          base.find('/', container.size()) == std::string_view::npos) {
        return true;
      }
    }
    return false;
  }

  // Registers each chain link's base; shared slots are numbered after the map's own ones, so a
  // link's first shared slot is own_size plus its offset. A part may be folded only when folding
  // is on, the segment is unchanged and the base is one whole component.
  void index_segments() {
    const SegmentChain* chain = map_.chain();
    if (chain == nullptr) return;
    std::vector<std::string_view> bases;
    for (std::size_t i = 0; i < chain->links.size(); ++i) {
      const std::string_view base = chain->base(i);
      const bool foldable = fold_ && !map_.segment_changed(i) && is_component_base(base);
      parts_.emplace(base, SharedPart{&chain->links[i].inventory->map,
                                      map_.own_size() + chain->links[i].first, foldable});
      // The slash count is the base's number of segments: "/definitions/Pet" has 2, setting bit 2;
      // 64 or more sets every bit so the quick test in track_shared_part never rejects such
      // depths.
      const auto depth = static_cast<std::size_t>(std::ranges::count(base, '/'));
      part_depths_ |= depth < 64 ? std::uint64_t{1} << depth : ~std::uint64_t{0};
      bases.push_back(base);
    }
    if (parts_.empty()) return;
    // A base inside another one brings that segment's locations into the component's lines.
    std::ranges::sort(bases);
    std::string below;
    for (auto& [base, part] : parts_) {
      if (!part.foldable) continue;
      below.assign(base);
      below += '/';
      const auto next = std::ranges::lower_bound(bases, std::string_view(below));
      if (next != bases.end() && next->starts_with(below)) part.foldable = false;
    }
    // An own entry under a base wins over the shared one, as in the map's own lookup.
    for (std::size_t own = 0; own < map_.own_size(); ++own) {
      const std::string_view key = map_.key_at(own);
      for (std::size_t end = key.size(); end != 0 && end != std::string_view::npos;
           end = key.rfind('/', end - 1)) {
        if (parts_.contains(key.substr(0, end))) {
          shadowing_.insert(key);
          break;
        }
      }
    }
  }

  // Called whenever the top segment changes: leaves or enters a shared part.
  void track_shared_part() {
    // depth equals the number of segments of pointer_; at or below the entered depth the base
    // segment itself was replaced or popped, so the part is left and a sibling base may be entered
    // next.
    const std::size_t depth = stack_.size();
    if (inside_ != nullptr && depth <= inside_depth_) leave_shared_part();
    if (inside_ != nullptr || parts_.empty()) return;
    // The depth mask avoids hashing pointers that cannot be a base, for instance every line at a
    // depth no base has.
    if (depth < 64 && (part_depths_ & (std::uint64_t{1} << depth)) == 0) return;
    if (const auto found = parts_.find(pointer_); found != parts_.end()) {
      inside_ = &found->second;
      inside_depth_ = depth;
      inside_base_ = pointer_.size();
      // Walks are used only with lookups present and no own entry shadowing a shared one; a part
      // under a dropped or example segment is never folded, because its lines are hidden there.
      entering_ = lookups_ != nullptr && shadowing_.empty();
      folding_ =
          entering_ && inside_->foldable && !stack_.back().dropped && !stack_.back().in_example;
    }
  }

  // Own entries are entered by a walk over the same schema, so the entry of a line mostly sits
  // a few slots from that of the line before: the slots around it are tried before the index.
  const KeywordEntry* lookup_own() {
    // Tries the slots one to eight away from the last hit, alternating above and below (near_ 10
    // checks 11, 9, 12, 8 and on), before falling back to the hash lookup.
    constexpr std::size_t kNear = 8;
    const std::size_t own = map_.own_size();
    for (std::size_t d = 1; d <= kNear; ++d) {
      if (near_ + d < own && map_.key_at(near_ + d) == pointer_) return found_own(near_ + d);
      if (near_ >= d && map_.key_at(near_ - d) == pointer_) return found_own(near_ - d);
    }
    const std::optional<std::size_t> slot = map_.find(pointer_);
    return slot ? found_own(*slot) : nullptr;
  }

  // Remembering the slot lets the next line's search start next to it.
  const KeywordEntry* found_own(std::size_t slot) {
    near_ = slot;
    return &map_.entry_at(slot);
  }

  // The value at the base of the part just entered: its lookups are replayed when this value
  // was walked with these entries before, else recorded.
  SharedLookups::Walk* begin_walk(const json::Value& value) {
    // Called for the base's value only; clearing entering_ keeps nested values from starting
    // another walk. walk sets replaying_ when this value node was walked with this inventory
    // before, and next_found_ restarts the replay. The walk is returned only when the part may
    // fold, and folding_ is consumed here.
    entering_ = false;
    walk_ = lookups_->walk(inside_->inventory, value, replaying_);
    next_found_ = 0;
    return std::exchange(folding_, false) ? walk_ : nullptr;
  }

  // After a foldable component's opening line: when the walk holds its block, the inner
  // lines are left out and the closing line follows (true); else the block may be kept.
  bool fold(SharedLookups::Walk* walk, std::size_t line, const KeywordEntry* opening, int level,
            char bracket) {
    // Nothing happens without a walk or when the opening line was not kept (no span added). A walk
    // without a block gets a pending fold at this line, filled in later by collect_components, and
    // the block is written in full. A block recorded for this same base is skipped: a skipped fold
    // is noted and only the closing bracket is written, reusing the opening entry; returning true
    // keeps the caller from pushing.
    if (walk == nullptr || spans_.size() == line) return false;
    if (walk->folded == nullptr) {
      folds_.push_back({line, walk, false, pointer_});
      return false;
    }
    if (walk->folded->base != pointer_) return false;
    folds_.push_back({line, walk, true, {}});
    indent(level);
    *text_ += bracket;
    closing_ = true;
    closing_entry_ = opening;
    return true;
  }

  // Shadowed locations take the own entry. Otherwise the slot is replayed from the walk or probed
  // in the inventory by the location relative to the base ("/definitions/A/type" becomes "/type");
  // a miss is recorded as -1 so a replay stays aligned with the lines.
  const KeywordEntry* lookup() {
    if (inside_ == nullptr) return lookup_own();
    if (shadowing_.contains(pointer_)) return map_.get(pointer_);
    std::int32_t at = -1;
    if (walk_ != nullptr && replaying_ && next_found_ < walk_->found.size()) {
      at = walk_->found[next_found_++];
    } else {
      const std::optional<std::size_t> found =
          inside_->inventory->find(std::string_view(pointer_).substr(inside_base_));
      if (found) at = static_cast<std::int32_t>(*found);
      if (walk_ != nullptr && !replaying_) walk_->found.push_back(at);
    }
    return at >= 0 ? &map_.entry_at(inside_->first_slot + static_cast<std::size_t>(at)) : nullptr;
  }

  void write_value(const json::Value& value, int level) {
    // begin_walk runs before the depth check so a part entered at a very deep value still consumes
    // entering_.
    SharedLookups::Walk* folding = entering_ ? begin_walk(value) : nullptr;
    // Levels count nesting of written values; a value past the limit is cut to "..." and nothing
    // under it is looked up.
    if (level > kMaxLevel) {
      *text_ += "...";
      return;
    }
    switch (value.kind()) {
      case json::Kind::Null:
        *text_ += "null";
        return;
      case json::Kind::Boolean:
        *text_ += value.as_bool() ? "true" : "false";
        return;
      case json::Kind::Number:
        *text_ += value.number_text();
        return;
      case json::Kind::String:
        write_json_string(*text_, value.as_string());
        return;
      // Empty arrays stay on one line with no segment pushed. end_line runs before push so the
      // opening line is looked up under the array's own pointer, and that entry is kept for the
      // closing line.
      case json::Kind::Array: {
        const auto items = value.items();
        if (items.empty()) {
          *text_ += "[]";
          return;
        }
        *text_ += '[';
        const std::size_t line = spans_.size();
        const KeywordEntry* opening = end_line();
        if (fold(folding, line, opening, level, ']')) return;
        push(true, {});
        for (std::size_t i = 0; i < items.size(); ++i) {
          // The comma is added before end_line, so a previous item that ended in a bracket becomes
          // "}," and still keeps its closing entry; set_top then moves the pointer to the next
          // index.
          if (i > 0) {
            *text_ += ',';
            end_line();
            set_top(true, i, {});
          }
          indent(level + 1);
          write_value(items[i], level + 1);
        }
        close(level, ']', opening);
        return;
      }
      // Members follow the same pattern as array items, with each member's name as the segment and
      // the line starting with the quoted name and ": ".
      case json::Kind::Object: {
        const auto members = value.members();
        if (members.empty()) {
          *text_ += "{}";
          return;
        }
        *text_ += '{';
        const std::size_t line = spans_.size();
        const KeywordEntry* opening = end_line();
        if (fold(folding, line, opening, level, '}')) return;
        push(false, members[0].name());
        for (std::size_t i = 0; i < members.size(); ++i) {
          if (i > 0) {
            *text_ += ',';
            end_line();
            set_top(false, 0, members[i].name());
          }
          indent(level + 1);
          write_json_string(*text_, members[i].name());
          *text_ += ": ";
          write_value(members[i].value, level + 1);
        }
        close(level, '}', opening);
        return;
      }
    }
  }

  // The closing line has the pointer of the opening line, so it reuses that line's lookup.
  void close(int level, char bracket, const KeywordEntry* opening) {
    // The last inner line is ended while its segment is still on the stack; pop then restores the
    // container's pointer, and closing_ makes whichever end_line ends the bracket's line (a comma,
    // the parent's close or run) reuse the opening entry instead of looking up again.
    end_line();
    pop();
    indent(level);
    *text_ += bracket;
    closing_ = true;
    closing_entry_ = opening;
  }

  // Annotation values are hidden; lines without an entry are hidden under documentation names or
  // dropped segments; any line inside an example value is hidden whatever its entry. A line with a
  // keyword entry under a dropped segment stays.
  bool keep_line(const KeywordEntry* entry) const {
    const Segment* top = stack_.empty() ? nullptr : &stack_.back();
    if (entry != nullptr) {
      if (entry->kind == KeywordEntryKind::AnnotationValue) return false;
    } else if (top != nullptr) {
      if (!top->is_index && is_documentation(top->name)) return false;
      if (top->dropped) return false;
    }
    return !(top != nullptr ? top->in_example : root_in_example_);
  }

  // A hidden line's bytes are cut from the buffer, so the buffer holds only kept lines. A kept
  // line consisting of a bracket (and a comma) after at most the table's number of blanks is
  // replaced by a shared text: "    }," becomes the text for 4 blanks and "},", and its bytes are
  // removed too.
  const KeywordEntry* end_line() {
    const KeywordEntry* entry = closing_ ? closing_entry_ : lookup();
    closing_ = false;
    const std::size_t length = text_->size() - line_start_;
    if (keep_line(entry)) {
      Span span{line_start_, length, {}, entry};
      // Bracket lines share constant texts instead of the buffer.
      const std::string_view line = std::string_view(*text_).substr(line_start_);
      const std::size_t blanks = line.find_first_not_of(' ');
      if (blanks != std::string_view::npos && blanks <= kBlanks.size() &&
          line.size() - blanks <= 2 && is_bracket_tail(line.substr(blanks))) {
        span.constant = bracket_text(blanks, line.substr(blanks));
        text_->resize(line_start_);
      }
      spans_.push_back(span);
    } else {
      text_->resize(line_start_);
    }
    line_start_ = text_->size();
    return entry;
  }

  // The six tails a bracket line can end with; bracket_text indexes its table in this same order.
  static bool is_bracket_tail(std::string_view tail) {
    return tail == "{" || tail == "}" || tail == "[" || tail == "]" || tail == "}," || tail == "],";
  }

  // Texts of up to 128 blanks followed by a bracket (and a comma), built once.
  static constexpr std::string_view kBlanks =
      "                                                                "
      "                                                                ";
  // The table holds 6 tails by 129 indentations (0 to 128), built on first use and never
  // destroyed; "]," with 6 blanks is entry 5 × 129 + 6 = 651. The caller ensures the tail is one
  // of the six and blanks is within kBlanks.
  static std::string_view bracket_text(std::size_t blanks, std::string_view tail) {
    static const NeverDestroyed<std::array<std::string, 6 * 129>> texts([] {
      std::array<std::string, 6 * 129> all;
      constexpr std::string_view tails[] = {"{", "}", "[", "]", "},", "],"};
      for (std::size_t t = 0; t < 6; ++t) {
        for (std::size_t b = 0; b <= 128; ++b)
          all[t * 129 + b] = std::string(b, ' ') + std::string(tails[t]);
      }
      return all;
    }());
    constexpr std::string_view tails[] = {"{", "}", "[", "]", "},", "],"};
    const std::size_t t =
        static_cast<std::size_t>(std::ranges::find(tails, tail) - std::begin(tails));
    return (*texts)[t * 129 + blanks];
  }

  const KeywordMap& map_;
  // Pointers of the annotation values: every line at or under one of them is inside an example.
  json::TextSet example_locations_;
  bool root_in_example_ = false;
  // The buffer lives on the heap so the line views taken in run survive moving the result.
  std::unique_ptr<std::string> text_ = std::make_unique<std::string>();
  std::size_t line_start_ = 0;
  bool closing_ = false;
  const KeywordEntry* closing_entry_ = nullptr;
  std::vector<Span> spans_;
  // One segment per level of the current pointer; the root line has an empty stack.
  std::vector<Segment> stack_;
  std::string pointer_;
  // Keys are the chain's base texts; only the bases whose depth bit is set are probed.
  FlatHashMap<std::string_view, SharedPart, json::TextHash, json::TextEq> parts_;
  // Own keys lying under some base: these are looked up in the map so the own entry wins.
  FlatHashSet<std::string_view, json::TextHash, json::TextEq> shadowing_;
  std::uint64_t part_depths_ = 0;  // bit n: some base has n segments
  // The part the walk is inside of, null outside every shared part.
  const SharedPart* inside_ = nullptr;
  std::size_t inside_depth_ = 0;  // stack size at the base
  std::size_t inside_base_ = 0;   // pointer length of the base
  std::size_t near_ = 0;          // slot of the last own entry found
  SharedLookups* lookups_;
  bool fold_;
  bool entering_ = false;  // a part was entered and its value is written next
  bool folding_ = false;   // and that part may be folded
  // Folds in the order their opening lines were written, which collect_components relies on.
  std::vector<AnnotatedSchema::Fold> folds_;
  // Recorded or replayed inventory slots of the part being walked; null when walks are not used.
  SharedLookups::Walk* walk_ = nullptr;
  bool replaying_ = false;
  std::size_t next_found_ = 0;
};

// ---- schema views

std::size_t indentation(std::string_view text) {
  // A line of blanks only counts its whole length as indentation.
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? text.size() : first;
}

bool opens_container(std::string_view text) {
  return text.ends_with('{') || text.ends_with('[');
}

// The quoted member name that begins a line ("\"name\""), or empty when the line begins none.
std::string_view quoted_key(std::string_view text) {
  // Escaped characters are skipped, so "\"a\\\"b\": 1" yields the whole quoted name with its
  // quotes; the name counts only when ':' follows the closing quote directly, as the serializer
  // writes it. An unterminated quote yields empty.
  text.remove_prefix(indentation(text));
  if (!text.starts_with('"')) return {};
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return text.substr(i + 1).starts_with(':') ? text.substr(0, i + 1) : std::string_view();
    }
  }
  return {};
}

// Only keyword lines count toward a component's covered and total figures.
bool is_keyword_line(const AnnotatedLine& line) {
  return line.entry && line.entry->kind == KeywordEntryKind::Keyword;
}

// Splits the lines into the main lines and the components of the container, deciding from
// each line's nesting level where the container and each component begin and end, so that a
// property which merely shares a component's name is never taken for one.
struct Collected {
  // The lines outside the component regions, in their original order.
  std::vector<AnnotatedLine> main;
  FlatHashMap<std::string_view, ComponentView> components;  // by the schema's names
};

// The block a component showed, kept for the schemas that reach it next.
std::unique_ptr<const FoldedComponent> fold_component(const ComponentView& view, std::string base) {
  // All line texts are copied into the block's own string first and viewed only afterwards, so no
  // append can move text under a view; the block then outlives the schema it came from.
  auto folded = std::make_unique<FoldedComponent>();
  folded->base = std::move(base);
  for (const AnnotatedLine& line : view.lines) folded->text += line.text;
  std::size_t at = 0;
  folded->lines.reserve(view.lines.size());
  for (const AnnotatedLine& line : view.lines) {
    folded->lines.push_back(
        {std::string_view(folded->text).substr(at, line.text.size()), line.entry});
    at += line.text.size();
  }
  folded->covered = view.covered;
  folded->total = view.total;
  return folded;
}

Collected collect_components(const std::vector<AnnotatedLine>& lines,
                             std::span<const AnnotatedSchema::Fold> folds,
                             std::span<const json::Member> names, bool in_components) {
  // Every schema reaching a large graph lists its components: the quoted names are written
  // into one text, then viewed.
  std::string quoted;
  // Quoted names are all written before any view is taken, since growing the string could move it;
  // ends holds each name's end offset.
  std::vector<std::size_t> ends;
  ends.reserve(names.size());
  for (const json::Member& member : names) {
    write_json_string(quoted, member.name());
    ends.push_back(quoted.size());
  }
  FlatHashMap<std::string_view, std::string_view> by_key;  // quoted name -> name
  by_key.reserve(names.size());
  // start is the previous name's end: for names "a" and "bb" the text is "\"a\"\"bb\"", ends are 3
  // and 7, and the views cover 0 to 3 and 3 to 7. Keys use the same string writer as the
  // serializer, so they match quoted_key exactly.
  for (std::size_t i = 0, start = 0; i < names.size(); start = ends[i++]) {
    by_key.emplace(std::string_view(quoted).substr(start, ends[i] - start), names[i].name());
  }

  const std::string_view container_word = in_components ? "\"components\"" : "\"definitions\"";
  // Nesting levels in blanks: regions open at 2, the components' own lines sit at 4 under
  // "definitions" and at 6 under "components"/"schemas".
  const std::size_t component_indent = in_components ? 6 : 4;
  Collected result;
  // region_end_indent doubles as the flag for being inside a top-level "components" or
  // "definitions" member; in_container is set only where the component names themselves sit.
  std::size_t region_end_indent = std::string::npos;  // inside a region while set
  bool in_container = false;
  bool in_schemas = false;
  bool region_is_components = false;
  ComponentView* open = nullptr;
  const AnnotatedSchema::Fold* filling = nullptr;  // the open component's, to be kept
  std::size_t strip = 0;
  std::size_t next_fold = 0;

  for (std::size_t number = 0; number < lines.size(); ++number) {
    const AnnotatedLine& line = lines[number];
    const std::size_t indent = indentation(line.text);
    const std::string_view body = std::string_view(line.text).substr(indent);
    // Outside a region, a top-level "components" or "definitions" member that opens a container
    // starts a region; such a line is never a main line, even when it holds an empty value. Every
    // other line goes to main.
    if (region_end_indent == std::string::npos) {
      const std::string_view key = indent == 2 ? quoted_key(line.text) : std::string_view();
      if (key == "\"components\"" || key == "\"definitions\"") {
        if (opens_container(line.text)) {
          region_end_indent = 2;
          region_is_components = key == "\"components\"";
          in_container = key == container_word && !in_components;
          in_schemas = false;
        }
        continue;
      }
      result.main.push_back(line);
      continue;
    }
    // Inside a region, a line at two blanks can only be the region's closing bracket.
    if (indent == 2) {  // the region's closing line
      region_end_indent = std::string::npos;
      in_container = false;
      continue;
    }
    // Under "components", a "schemas" member that opens a container starts the component list; the
    // next line at four blanks, its closing bracket or a sibling, ends it.
    if (in_components && region_is_components && indent == 4) {
      if (quoted_key(line.text) == "\"schemas\"" && opens_container(line.text)) {
        in_schemas = true;
        in_container = true;
      } else if (in_schemas) {
        in_schemas = false;
        in_container = false;
      }
      continue;
    }
    if (!in_container) continue;
    // A line at the component's own indentation is its closing bracket, stored as a bare bracket
    // with the opening entry. A component written in full for a pending fold gives that fold's
    // walk its block, kept for later schemas with the same base.
    if (open != nullptr) {
      if (indent == component_indent) {
        if (open->folded == nullptr) {
          open->lines.push_back({body.starts_with(']') ? "]" : "}", open->lines.front().entry});
          if (filling != nullptr && filling->walk->folded == nullptr) {
            filling->walk->folded = fold_component(*open, filling->base);
          }
        }
        open = nullptr;
        filling = nullptr;
        continue;
      }
      // A folded component's lines come from its shared block, so its inner lines are not
      // collected.
      if (open->folded != nullptr) continue;
      AnnotatedLine inner{line.text.substr(std::min(strip, indent)), line.entry};
      if (is_keyword_line(inner)) {
        ++open->total;
        if (inner.entry->covered()) ++open->covered;
      }
      open->lines.push_back(std::move(inner));
      continue;
    }
    // Only a line at the component indentation whose name is a container member can begin a
    // component, and only the first line with that name.
    if (indent != component_indent) continue;
    const auto found = by_key.find(quoted_key(line.text));
    if (found == by_key.end() || result.components.contains(found->second)) continue;
    ComponentView& view = result.components[found->second];
    view.name = std::string(found->second);
    // Folds are in ascending line order, so next_fold only moves forward to find a fold opened on
    // this line. A skipped fold makes the view point at the shared block and take its counts;
    // otherwise the opening line is kept as a bare bracket and any pending fold is remembered to
    // be filled at the close.
    if (opens_container(line.text)) {
      while (next_fold < folds.size() && folds[next_fold].line < number) ++next_fold;
      const AnnotatedSchema::Fold* fold =
          next_fold < folds.size() && folds[next_fold].line == number ? &folds[next_fold] : nullptr;
      open = &view;
      strip = component_indent;
      filling = nullptr;
      if (fold != nullptr && fold->skipped) {
        view.folded = fold->walk->folded.get();
        view.covered = view.folded->covered;
        view.total = view.folded->total;
        continue;
      }
      filling = fold;
      view.lines.push_back({line.text.ends_with('[') ? "[" : "{", line.entry});
    } else {
      // A value that stands whole on its line (a boolean schema, "{}"): shown as that value.
      std::string_view value = body.substr(found->first.size() + 2);
      if (value.ends_with(',')) value.remove_suffix(1);
      view.lines.push_back({value, line.entry});
    }
  }
  // A component still open at the end is incomplete and not shown.
  if (open != nullptr) result.components.erase(std::string_view(open->name));
  return result;
}

// complete counts components with at least one keyword, all of them covered. Each component gets
// an anchor "acc{id}-ref-{name}", the target of the links write_code makes for the same view id.
void write_components_block(std::string& out, const std::vector<ComponentView>& components,
                            std::uint64_t id) {
  if (components.empty()) return;
  const auto complete = std::ranges::count_if(components, [](const ComponentView& component) {
    return component.total > 0 && component.covered == component.total;
  });
  out += "<details class=\"ref-components-section\">";
  fmt::format_to(std::back_inserter(out),
                 "<summary class=\"ref-components-toggle\"><span>Referenced Components ({})</span>"
                 "<span class=\"ref-components-summary\">{} covered</span><svg "
                 "class=\"toggle-icon\" width=\"12\" height=\"12\"><use "
                 "href=\"#icon-arrow\"/></svg></summary>",
                 components.size(), complete);
  out += "<div class=\"ref-components-list\">";
  for (const ComponentView& component : components) {
    fmt::format_to(std::back_inserter(out), "<details class=\"ref-component\" id=\"acc{}-ref-", id);
    escape_html_attr(out, component.name);
    out += "\"><summary class=\"ref-component-header\"><span class=\"ref-component-name\">";
    escape_html_text(out, component.name);
    fmt::format_to(std::back_inserter(out),
                   "</span><span class=\"ref-component-stats\">{} of {} keywords</span><svg "
                   "class=\"toggle-icon\" width=\"10\" height=\"10\"><use "
                   "href=\"#icon-arrow\"/></svg></summary>",
                   component.covered, component.total);
    out += "<div class=\"ref-component-content\">";
    render_line_table(out, component.all_lines(), false, id);
    out += "</div></details>";
  }
  out += "</div></details>";
}

void write_referenced_head(std::string& out, std::string_view name) {
  out +=
      "<div class=\"ic-h\"><svg class=\"ic-i\" width=\"14\" height=\"14\"><use "
      "href=\"#icon-ref\"/></svg><span class=\"ic-n\">";
  escape_html_text(out, name);
  out += "</span></div>";
}

// empty for lines without an entry, na where the column does not apply, hit or miss by the count.
enum class CellState { empty, na, hit, miss };

// Whole cells of the states without a count, and the opening of a hit cell, per column.
struct CellTexts {
  std::string_view empty, na, miss, hit_open;
};
// Valid and invalid cells differ only in their column class.
constexpr CellTexts kValidCells{
    "<span class=\"cell v empty\"></span>", "<span class=\"cell v na\">n/a</span>",
    "<span class=\"cell v miss\">0</span>", "<span class=\"cell v hit\">"};
constexpr CellTexts kInvalidCells{
    "<span class=\"cell i empty\"></span>", "<span class=\"cell i na\">n/a</span>",
    "<span class=\"cell i miss\">0</span>", "<span class=\"cell i hit\">"};

// Appends n in decimal; 24 characters hold any 64-bit value.
void append_count(std::string& out, std::uint64_t n) {
  char digits[24];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

void write_cell(std::string& out, const CellTexts& texts, CellState state, std::uint64_t count) {
  switch (state) {
    case CellState::empty:
      out += texts.empty;
      return;
    case CellState::na:
      out += texts.na;
      return;
    case CellState::miss:
      out += texts.miss;
      return;
    case CellState::hit:
      out += texts.hit_open;
      append_count(out, count);
      out += "</span>"sv;
      return;
  }
}

// The line's text with its "$ref" value turned into a link to the component block.
void write_code(std::string& out, std::string_view text, std::uint64_t id) {
  // Only the first "$ref" on a line is linked, and only a local reference beginning "#/" with a
  // non-empty last segment: "\"$ref\": \"#/definitions/Pet\"," links "#/definitions/Pet" to
  // "#acc7-ref-Pet" for view 7, escaping the text before the opening quote and from the closing
  // quote on as usual.
  constexpr std::string_view kRefKey = "\"$ref\":";
  const std::size_t key = text.find(kRefKey);
  if (key != std::string_view::npos) {
    const std::size_t open = text.find('"', key + kRefKey.size());
    const std::size_t close = open == std::string_view::npos ? open : text.find('"', open + 1);
    if (close != std::string_view::npos) {
      const std::string_view value = text.substr(open + 1, close - open - 1);
      const std::string_view target = value.substr(value.rfind('/') + 1);
      if (value.starts_with("#/") && !target.empty()) {
        escape_html_text(out, text.substr(0, open + 1));
        fmt::format_to(std::back_inserter(out), "<a class=\"ref-link\" href=\"#acc{}-ref-", id);
        escape_html_attr(out, target);
        out += "\">"sv;
        escape_html_text(out, value);
        out += "</a>"sv;
        escape_html_text(out, text.substr(close));
        return;
      }
    }
  }
  escape_html_text(out, text);
}

// Each view takes the next id; page-wide lookups, when set, let folded blocks be shared across the
// page. Folding applies only where components are split out, so a plain view that skipped a block
// is serialized again with the fold argument left at its default and replaces the first. A lazy
// page gets a placeholder and the view is stored by id; otherwise the HTML is written at once.
void render_item_view(SchemaViewState& state, std::string& out, const Parameter& item,
                      bool header) {
  const std::uint64_t id = state.next_id++;
  SharedLookups* lookups = state.page_lookups != nullptr ? state.page_lookups : &state.lookups;
  AnnotatedSchema annotated = serialize_annotated(item.schema, item.keywords, lookups, true);
  const bool skipped = std::ranges::any_of(annotated.folds, &AnnotatedSchema::Fold::skipped);
  SchemaView view = render_schema_lines(std::move(annotated), item.schema);
  // A plain view shows every line, those of folded components too.
  if (skipped && std::holds_alternative<SchemaView::Plain>(view.shape)) {
    view =
        render_schema_lines(serialize_annotated(item.schema, item.keywords, lookups), item.schema);
  }
  if (state.lazy != nullptr) {
    fmt::format_to(std::back_inserter(out), "<div class=\"sv-lazy\" data-view=\"{}\"></div>", id);
    state.lazy->add(id, view, header);
  } else {
    render_referenced_components(out, view, header, id);
  }
  state.first_view_done = true;
}

// A JSON string whose "<" is escaped, so no "</script>" ends the element it stands in.
void write_script_string(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  write_json_string(out, text);
  if (std::string_view(out).substr(start).find('<') == std::string_view::npos) return;
  std::string escaped;
  for (const char c : std::string_view(out).substr(start)) {
    if (c == '<') {
      escaped += "\\u003c";
    } else {
      escaped += c;
    }
  }
  out.resize(start);
  out += escaped;
}

// A line's two cells as the script reads them: 0 without an entry, 1 unsupported, else
// 2 + 3 × valid cell + invalid cell, each cell 0 (n/a), 1 (miss) or 2 (hit).
std::uint32_t line_code(const KeywordEntry* entry) {
  // Codes run from 0 to 10: a Normal entry with valid 3 and invalid 0 gives 2 + 2 × 3 + 1 = 9;
  // Negative makes the valid cell 0 and Positive the invalid one.
  if (entry == nullptr) return 0;
  if (entry->kind == KeywordEntryKind::Unsupported) return 1;
  const Satisfiability requirement = entry->satisfiability();
  const std::uint32_t valid = requirement == Satisfiability::Negative ? 0
                              : entry->valid > 0                      ? 2
                                                                      : 1;
  const std::uint32_t invalid = requirement == Satisfiability::Positive ? 0
                                : entry->invalid > 0                    ? 2
                                                                        : 1;
  return 2 + valid * 3 + invalid;
}

}  // namespace

void escape_html_text(std::string& out, std::string_view text) {
  escape_html<false>(out, text);
}

// A text already known returns its number; a new one is copied into held_, whose heap strings keep
// the item and key views valid, and numbered by its position, from 0 in the order first seen.
std::uint32_t LazySchemaViews::intern(std::vector<std::string_view>& items,
                                      FlatHashMap<std::string_view, std::uint32_t>& index,
                                      const std::string& text) {
  if (const auto found = index.find(text); found != index.end()) return found->second;
  held_.push_back(std::make_unique<std::string>(text));
  const std::string_view kept = *held_.back();
  const auto number = static_cast<std::uint32_t>(items.size());
  items.push_back(kept);
  index.emplace(kept, number);
  return number;
}

// A table is its lines in turn: the text without its indentation, then the line's code
// (line_code) plus 16 × its indentation, then the valid and the invalid count where that
// cell is a hit.
std::uint32_t LazySchemaViews::table(const ComponentView& component) {
  // Tables of folded components are cached by block address, so a block shared by many schemas is
  // turned into text once.
  if (component.folded == nullptr) return table(component.lines);
  const auto [found, added] = folded_tables_.try_emplace(component.folded, 0);
  if (added) found->second = table(component.folded->lines);
  return found->second;
}

std::uint32_t LazySchemaViews::table(std::span<const AnnotatedLine> lines) {
  // Most tables are met again (shared components): the text is built in a buffer kept from
  // call to call and copied only when it is new.
  std::string& text = table_text_;
  // The text buffer is reused between calls; interning copies it only when the table is new.
  text.assign(1, '[');
  for (const AnnotatedLine& line : lines) {
    if (text.size() > 1) text += ',';
    // A line of blanks only has its whole length as indentation and an empty text.
    const std::size_t indent = std::min(line.text.find_first_not_of(' '), line.text.size());
    write_script_string(text, line.text.substr(indent));
    const std::uint32_t code = line_code(line.entry);
    text += ',';
    // Code and indentation share one number, separated by 16 since codes stay below it: code 9 at
    // 4 blanks is written as 73.
    append_count(text, code + 16 * indent);
    // (code - 2) / 3 is the valid cell and (code - 2) % 3 the invalid one; for code 9 that is 2
    // and 1, so only the valid count follows.
    if (code >= 2 && (code - 2) / 3 == 2) {
      text += ',';
      append_count(text, line.entry->valid);
    }
    if (code >= 2 && (code - 2) % 3 == 2) {
      text += ',';
      append_count(text, line.entry->invalid);
    }
  }
  text += ']';
  return intern(tables_, table_index_, text);
}

// A component list holds the numbers of its components, each written as the difference from
// the one before: lists of the same chain are mostly runs of neighbours.
std::uint32_t LazySchemaViews::components(const std::vector<ComponentView>& components) {
  // Each component becomes [name, covered, total, table number] and is interned; the list writes
  // differences, negative ones with '-': components 5, 6, 7, 3 give [5,1,1,-4].
  std::string& list = list_text_;
  list.assign(1, '[');
  std::uint32_t before = 0;
  for (const ComponentView& component : components) {
    const std::uint32_t lines = table(component);
    std::string& text = component_text_;
    text.assign(1, '[');
    write_script_string(text, component.name);
    text += ',';
    append_count(text, component.covered);
    text += ',';
    append_count(text, component.total);
    text += ',';
    append_count(text, lines);
    text += ']';
    const std::uint32_t number = intern(components_, component_index_, text);
    if (list.size() > 1) list += ',';
    if (number < before) list += '-';
    append_count(list, number < before ? before - number : number - before);
    before = number;
  }
  list += ']';
  return intern(lists_, list_index_, list);
}

// A view: [0, header, table] plain; [1, header, name, table] for the one referenced
// component; [2, header, name, table, list] for the referenced one among others; [3, header,
// table, list] for the main lines and the components.
void LazySchemaViews::add(std::uint64_t id, const SchemaView& view, bool header) {
  // The view's shapes map to the arrays described above. views_ grows to the id, leaving empty
  // slots that write turns into null.
  std::string text;
  std::visit(
      [&](const auto& shape) {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, SchemaView::Plain>) {
          fmt::format_to(std::back_inserter(text), "[0,{},{}]", header ? 1 : 0, table(shape.lines));
        } else if constexpr (std::is_same_v<Shape, SchemaView::SingleRef>) {
          fmt::format_to(std::back_inserter(text), "[1,{},", header ? 1 : 0);
          write_script_string(text, shape.name);
          fmt::format_to(std::back_inserter(text), ",{}]", table(shape.lines));
        } else if constexpr (std::is_same_v<Shape, SchemaView::MultiRef>) {
          const std::uint32_t main = table(shape.referenced);
          const std::uint32_t others = components(shape.others);
          fmt::format_to(std::back_inserter(text), "[2,{},", header ? 1 : 0);
          write_script_string(text, shape.referenced.name);
          fmt::format_to(std::back_inserter(text), ",{},{}]", main, others);
        } else {
          const std::uint32_t main = table(shape.main);
          const std::uint32_t others = components(shape.components);
          fmt::format_to(std::back_inserter(text), "[3,{},{},{}]", header ? 1 : 0, main, others);
        }
      },
      view.shape);
  if (views_.size() <= id) views_.resize(id + 1);
  views_[id] = std::move(text);
}

// Writes {"t":tables,"c":components,"l":lists,"v":views}; every item is already JSON text and is
// copied as is.
void LazySchemaViews::write(std::string& out) const {
  const auto list = [&out](std::string_view key, std::span<const std::string_view> items) {
    out += key;
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) out += ',';
      out += items[i];
    }
    out += ']';
  };
  list("{\"t\":", tables_);
  list(",\"c\":", components_);
  list(",\"l\":", lists_);
  out += ",\"v\":[";
  for (std::size_t i = 0; i < views_.size(); ++i) {
    if (i > 0) out += ',';
    out += views_[i].empty() ? std::string_view("null") : std::string_view(views_[i]);
  }
  out += "]}";
}

void escape_html_attr(std::string& out, std::string_view text) {
  escape_html<true>(out, text);
}

// Walks are kept per inventory and matched by node identity with same_node; a match means its
// lookups can be replayed. Walks are held by unique_ptr, so returned pointers stay valid as the
// list grows.
SharedLookups::Walk* SharedLookups::walk(const KeywordMap* entries, const json::Value& value,
                                         bool& recorded) {
  std::vector<std::unique_ptr<Walk>>& walks = walks_[entries];
  for (const std::unique_ptr<Walk>& walk : walks) {
    if (walk->value.same_node(value)) {
      recorded = true;
      return walk.get();
    }
  }
  recorded = false;
  walks.push_back(std::make_unique<Walk>(Walk{value, {}, nullptr}));
  return walks.back().get();
}

AnnotatedSchema serialize_annotated(const json::Value& schema, const KeywordMap& map,
                                    SharedLookups* lookups, bool fold) {
  return AnnotatingSerializer(map, lookups, fold).run(schema);
}

// Anything other than a non-empty object, or a schema with no container, stays a plain view. A
// non-empty "components" with "schemas" is preferred; otherwise "definitions" is used.
SchemaView render_schema_lines(AnnotatedSchema annotated, const json::Value& schema) {
  SchemaView view{SchemaView::Plain{}, std::move(annotated.text)};
  std::vector<AnnotatedLine>& lines = annotated.lines;
  // Moves the lines into a plain shape; used only on the returns where no split is kept.
  const auto plain = [&view, &lines] {
    view.shape = SchemaView::Plain{std::move(lines)};
    return std::move(view);
  };
  if (!schema.is_object() || schema.empty()) return plain();
  const json::Value* container = nullptr;
  bool in_components = false;
  if (const json::Value* components = schema.find("components");
      components != nullptr && components->is_object() && !components->empty()) {
    container = components->find("schemas");
    in_components = container != nullptr;
  }
  if (container == nullptr) container = schema.find("definitions");
  if (container == nullptr) return plain();

  const std::span<const json::Member> names =
      container->is_object() ? container->members() : std::span<const json::Member>();
  std::optional<std::string_view> root_ref;
  // The root reference's last segment names the referenced component: "#/definitions/Pet" gives
  // "Pet".
  if (const json::Value* ref = schema.find("$ref"); ref != nullptr && ref->is_string()) {
    const std::string_view text = ref->as_string();
    root_ref = text.substr(text.rfind('/') + 1);
  }
  Collected collected = collect_components(lines, annotated.folds, names, in_components);
  // Taking moves a component out of the map, so each one is placed in one shape.
  const auto take = [&collected](std::string_view name) -> std::optional<ComponentView> {
    const auto found = collected.components.find(name);
    if (found == collected.components.end()) return std::nullopt;
    return std::move(found->second);
  };

  // A root reference whose component was not collected falls back to the plain view. With one
  // container member it is a single reference; with more, the others follow in container order.
  if (root_ref) {
    std::optional<ComponentView> referenced = take(*root_ref);
    if (!referenced) return plain();
    if (names.size() == 1) {
      // A folded component's lines are copied from its shared block, since only its own lines can
      // be moved.
      const std::span<const AnnotatedLine> shown = referenced->all_lines();
      view.shape = SchemaView::SingleRef{
          std::move(referenced->name), referenced->folded != nullptr
                                           ? std::vector<AnnotatedLine>(shown.begin(), shown.end())
                                           : std::move(referenced->lines)};
      return view;
    }
    SchemaView::MultiRef multi{std::move(*referenced), {}};
    for (const json::Member& member : names) {
      if (member.name() == *root_ref) continue;
      if (auto component = take(member.name())) multi.others.push_back(std::move(*component));
    }
    view.shape = std::move(multi);
    return view;
  }
  // Without a root reference the main lines come first and the components follow in container
  // order.
  SchemaView::WithComponents with{std::move(collected.main), {}};
  for (const json::Member& member : names) {
    if (auto component = take(member.name())) with.components.push_back(std::move(*component));
  }
  view.shape = std::move(with);
  return view;
}

void render_referenced_components(std::string& out, const SchemaView& view, bool header,
                                  std::uint64_t id) {
  std::visit(
      [&](const auto& shape) {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, SchemaView::Plain>) {
          render_line_table(out, shape.lines, header, id);
        } else if constexpr (std::is_same_v<Shape, SchemaView::SingleRef>) {
          out += "<div class=\"ic\">";
          write_referenced_head(out, shape.name);
          render_line_table(out, shape.lines, header, id);
          out += "</div>";
        } else if constexpr (std::is_same_v<Shape, SchemaView::MultiRef>) {
          out += "<div class=\"multi-ref-schema\"><div class=\"ic\">";
          write_referenced_head(out, shape.referenced.name);
          render_line_table(out, shape.referenced.all_lines(), header, id);
          out += "</div>";
          write_components_block(out, shape.others, id);
          out += "</div>";
        } else {
          out += "<div class=\"with-components-schema\">";
          render_line_table(out, shape.main, header, id);
          write_components_block(out, shape.components, id);
          out += "</div>";
        }
      },
      view.shape);
}

// Rows are numbered from 1. The row class sums up both cells: both n/a gives l-na, no miss l-f, no
// hit l-n, else l-p; a valid hit with invalid n/a is l-f, a valid miss with an invalid hit is l-p.
void render_line_table(std::string& out, std::span<const AnnotatedLine> lines, bool header,
                       std::uint64_t id) {
  out += "\n    <div class=\"sv\"><div class=\"sc\">"sv;
  if (header) {
    out +=
        "\n      <div class=\"sv-head\"><span class=\"h-ln\">#</span><span "
        "class=\"h-v\">valid</span><span class=\"h-i\">invalid</span><span "
        "class=\"h-code\">schema</span></div>";
  }
  std::size_t number = 0;
  for (const AnnotatedLine& line : lines) {
    ++number;
    CellState valid = CellState::empty;
    CellState invalid = CellState::empty;
    if (line.entry) {
      const KeywordEntry& entry = *line.entry;
      // Unsupported keywords show n/a in both columns.
      if (entry.kind == KeywordEntryKind::Unsupported) {
        valid = invalid = CellState::na;
      } else {
        const Satisfiability requirement = entry.satisfiability();
        valid = requirement == Satisfiability::Negative ? CellState::na
                : entry.valid > 0                       ? CellState::hit
                                                        : CellState::miss;
        invalid = requirement == Satisfiability::Positive ? CellState::na
                  : entry.invalid > 0                     ? CellState::hit
                                                          : CellState::miss;
      }
      const bool any_hit = valid == CellState::hit || invalid == CellState::hit;
      const bool any_miss = valid == CellState::miss || invalid == CellState::miss;
      const std::string_view row = valid == CellState::na && invalid == CellState::na ? "l-na"
                                   : !any_miss                                        ? "l-f"
                                   : !any_hit                                         ? "l-n"
                                                                                      : "l-p";
      out += "<div class=\"sv-row "sv;
      out += row;
      out += "\"><span class=\"ln\">"sv;
    } else {
      // A line without an entry has empty cells and no state class.
      out += "<div class=\"sv-row\"><span class=\"ln\">"sv;
    }
    append_count(out, number);
    out += "</span>"sv;
    write_cell(out, kValidCells, valid, line.entry ? line.entry->valid : 0);
    write_cell(out, kInvalidCells, invalid, line.entry ? line.entry->invalid : 0);
    out += "<span class=\"cl\">"sv;
    write_code(out, line.text, id);
    out += "</span></div>"sv;
  }
  out += "</div></div>"sv;
}

void render_schema_view(SchemaViewState& state, std::string& out, std::string_view title,
                        std::span<const Parameter* const> items) {
  // An empty group writes nothing, not even its heading.
  if (items.empty()) return;
  out += "<div class=\"op-section\"><span>";
  out += title;
  out += "</span><span class=\"op-section-meta bad\">not covered</span></div>";
  // The header is decided once for the group, so only its first item can get it, and only when no
  // view was written before.
  const bool header = !state.first_view_done;
  for (std::size_t i = 0; i < items.size(); ++i) {
    out += "<div class=\"op-item\"><span class=\"op-item-name\">";
    escape_html_text(out, items[i]->label());
    out += "</span><span class=\"op-item-meta bad\">no coverage data</span></div>";
    render_item_view(state, out, *items[i], header && i == 0);
  }
}

void render_called_schema_view(SchemaViewState& state, std::string& out, std::string_view title,
                               std::span<const Parameter* const> items) {
  if (items.empty()) return;
  // Counts are computed before any HTML so the group's heading can show the sums.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;  // covered, total
  counts.reserve(items.size());
  std::uint64_t covered_sum = 0;
  std::uint64_t total_sum = 0;
  for (const Parameter* item : items) {
    std::uint64_t covered = 0;
    std::uint64_t total = 0;
    for (auto [location, entry] : item->keywords) {
      // Only keyword entries count, leaving out the root "$ref". A Normal keyword is covered only
      // with both valid and invalid hits; any other satisfiability needs one hit of either kind:
      // Normal with valid 2 and invalid 0 is not covered, Positive with valid 1 is.
      if (entry.kind != KeywordEntryKind::Keyword || location == "/$ref") continue;
      ++total;
      const bool reached = entry.valid > 0 || entry.invalid > 0;
      if (entry.satisfiability() == Satisfiability::Normal ? entry.valid > 0 && entry.invalid > 0
                                                           : reached) {
        ++covered;
      }
    }
    counts.emplace_back(covered, total);
    covered_sum += covered;
    total_sum += total;
  }
  out += "<div class=\"op-section\"><span>";
  out += title;
  fmt::format_to(std::back_inserter(out),
                 "</span><span class=\"op-section-meta\"><b>{} of {}</b> keywords "
                 "covered</span></div>",
                 covered_sum, total_sum);
  const bool header = !state.first_view_done;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto [covered, total] = counts[i];
    out += "<div class=\"op-item\"><span class=\"op-item-name\">";
    escape_html_text(out, items[i]->label());
    // An item that was left out shows "not traced" whatever its counts; one with no keywords shows
    // "no keywords".
    if (items[i]->left_out) {
      out += "</span><span class=\"op-item-meta bad\">not traced</span></div>";
    } else if (total == 0) {
      out += "</span><span class=\"op-item-meta muted\">no keywords</span></div>";
    } else {
      fmt::format_to(std::back_inserter(out),
                     "</span><span class=\"op-item-meta {}\">{} / {}</span></div>",
                     covered == total ? "ok" : "bad", covered, total);
    }
    render_item_view(state, out, *items[i], header && i == 0);
  }
}

}  // namespace palomint::openapi
