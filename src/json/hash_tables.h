// Hash tables that stay whole when an allocation fails. absl's tables set a grown capacity
// before they allocate its storage, and build a new element in a slot already marked full:
// std::bad_alloc from either leaves a table whose destructor reads past its storage or frees
// what it never held. Here a table's new storage is allocated before absl's resize asks for
// it, and an element that may throw is built outside the table and moved in, so whatever
// throws leaves the table as it was. Every table a load, a recording or a report grows is one
// of these; node tables are not used (their nodes are allocated inside the table).
#pragma once

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace palomint {

// The storage a GrowthSafe table allocated for its next growth, until absl's resize asks for
// it: absl then takes a block that exists already, and the resize cannot fail half-way.
struct GrowthStorage {
  void* block = nullptr;
  std::size_t bytes = 0;
};
inline thread_local GrowthStorage growth_storage;

template <class T>
struct GrowthAllocator {
  using value_type = T;
  using is_always_equal = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;

  GrowthAllocator() noexcept = default;
  template <class U>
  GrowthAllocator(const GrowthAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    GrowthStorage& stored = growth_storage;
    if (stored.block != nullptr && stored.bytes == n * sizeof(T)) {
      stored.bytes = 0;
      return static_cast<T*>(std::exchange(stored.block, nullptr));
    }
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }

  template <class U>
  bool operator==(const GrowthAllocator<U>&) const noexcept {
    return true;
  }
};

template <class Table>
class GrowthSafe : public Table {
  static constexpr bool kIsMap = requires { typename Table::mapped_type; };

 public:
  using typename Table::allocator_type;
  using typename Table::const_iterator;
  using typename Table::hasher;
  using typename Table::init_type;
  using typename Table::iterator;
  using typename Table::key_equal;
  using typename Table::key_type;
  using typename Table::size_type;
  using typename Table::value_type;

  static_assert(std::is_nothrow_move_constructible_v<init_type>,
                "elements are moved into a table that has room; a move must not throw");
  static_assert(std::is_same_v<allocator_type, GrowthAllocator<value_type>>,
                "growth hands absl the storage it allocated first");

  GrowthSafe() = default;
  // Allocates before anything is built: a throw leaves no table to destroy.
  explicit GrowthSafe(std::size_t bucket_count, const hasher& hash = hasher(),
                      const key_equal& eq = key_equal(),
                      const allocator_type& alloc = allocator_type())
      : Table(bucket_count, hash, eq, alloc) {}
  GrowthSafe(std::initializer_list<init_type> values) { insert(values.begin(), values.end()); }
  GrowthSafe(const GrowthSafe& other)
      : Table(0, other.hash_function(), other.key_eq(), other.get_allocator()) {
    reserve(other.size());
    insert(other.begin(), other.end());
  }
  GrowthSafe(GrowthSafe&& other) noexcept
      : Table(static_cast<Table&&>(other)), erased_(std::exchange(other.erased_, 0)) {}
  GrowthSafe& operator=(const GrowthSafe& other) {
    if (this != &other) {
      GrowthSafe copy(other);
      swap(copy);
    }
    return *this;
  }
  GrowthSafe& operator=(GrowthSafe&& other) noexcept {
    Table::operator=(static_cast<Table&&>(other));
    erased_ = std::exchange(other.erased_, 0);
    return *this;
  }
  ~GrowthSafe() = default;

  void swap(GrowthSafe& other) noexcept {
    Table::swap(other);
    std::swap(erased_, other.erased_);
  }
  friend void swap(GrowthSafe& a, GrowthSafe& b) noexcept { a.swap(b); }

  void clear() noexcept {
    Table::clear();
    erased_ = 0;
  }

  template <class... Args>
  decltype(auto) erase(Args&&... args) {
    const std::size_t before = this->size();
    if constexpr (std::is_void_v<decltype(Table::erase(std::forward<Args>(args)...))>) {
      Table::erase(std::forward<Args>(args)...);
      erased_ += before - this->size();
    } else {
      auto result = Table::erase(std::forward<Args>(args)...);
      erased_ += before - this->size();
      return result;
    }
  }

  // absl::erase_if on the table itself would erase past the count of holes.
  template <class Pred>
  std::size_t erase_if(Pred pred) {
    const std::size_t erased = absl::erase_if(static_cast<Table&>(*this), pred);
    erased_ += erased;
    return erased;
  }

  void reserve(std::size_t n) {
    if (n > this->size()) make_room(n - this->size(), false);
  }

  void rehash(std::size_t n) {
    if (n == 0 && this->empty()) {
      Table::rehash(0);  // frees the storage; allocates nothing
      erased_ = 0;
      return;
    }
    regrow(absl::container_internal::NormalizeCapacity(
        n | absl::container_internal::GrowthToLowerboundCapacity(this->size())));
  }

  template <class... Args>
  std::pair<iterator, bool> emplace(Args&&... args) {
    if constexpr (std::is_nothrow_constructible_v<init_type, Args&&...>) {
      make_room(1, true);
      return Table::emplace(std::forward<Args>(args)...);
    } else {
      init_type element(std::forward<Args>(args)...);
      return place(std::move(element));
    }
  }

  std::pair<iterator, bool> insert(const value_type& value) {
    if constexpr (std::is_nothrow_constructible_v<init_type, const value_type&>) {
      make_room(1, true);
      return Table::insert(value);
    } else {
      if (auto found = this->find(key_of(value)); found != this->end()) return {found, false};
      init_type element(value);
      return place(std::move(element));
    }
  }
  std::pair<iterator, bool> insert(init_type&& value) { return place(std::move(value)); }
  template <class P>
  requires(!std::is_same_v<std::remove_cvref_t<P>, init_type> &&
           !std::is_same_v<std::remove_cvref_t<P>, value_type> &&
           std::is_constructible_v<init_type, P&&>) std::pair<iterator, bool> insert(P&& value) {
    return emplace(std::forward<P>(value));
  }
  template <class InputIt>
  void insert(InputIt first, InputIt last) {
    if constexpr (std::forward_iterator<InputIt>) {
      reserve(this->size() + static_cast<std::size_t>(std::distance(first, last)));
    }
    for (; first != last; ++first) insert(*first);
  }
  void insert(std::initializer_list<init_type> values) { insert(values.begin(), values.end()); }

  template <class K, class... Args>
  requires kIsMap std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
    using mapped = typename Table::mapped_type;
    if constexpr (std::is_nothrow_constructible_v<key_type, K&&> &&
                  std::is_nothrow_constructible_v<mapped, Args&&...>) {
      make_room(1, true);
      return Table::try_emplace(std::forward<K>(key), std::forward<Args>(args)...);
    } else if constexpr (std::is_invocable_v<const hasher&, const K&> &&
                         std::is_invocable_v<const key_equal&, const K&, const key_type&>) {
      if (auto found = this->find(key); found != this->end()) return {found, false};
      init_type element(std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
      return place(std::move(element));
    } else {
      key_type owned(std::forward<K>(key));
      if (auto found = this->find(owned); found != this->end()) return {found, false};
      init_type element(std::piecewise_construct, std::forward_as_tuple(std::move(owned)),
                        std::forward_as_tuple(std::forward<Args>(args)...));
      return place(std::move(element));
    }
  }

  template <class K, class V>
  requires kIsMap std::pair<iterator, bool> insert_or_assign(K&& key, V&& value) {
    auto result = try_emplace(std::forward<K>(key), std::forward<V>(value));
    if (!result.second) result.first->second = std::forward<V>(value);
    return result;
  }

  template <class K>
  requires kIsMap auto& operator[](K&& key) {
    return try_emplace(std::forward<K>(key)).first->second;
  }

  // Each would grow the table, or leave holes, where these wrappers cannot see.
  template <class... Args>
  void lazy_emplace(Args&&...) = delete;
  template <class... Args>
  void emplace_hint(Args&&...) = delete;
  template <class... Args>
  void extract(Args&&...) = delete;
  template <class... Args>
  void merge(Args&&...) = delete;

 private:
  static const key_type& key_of(const value_type& value) {
    if constexpr (kIsMap) {
      return value.first;
    } else {
      return value;
    }
  }

  std::pair<iterator, bool> place(init_type&& element) {
    make_room(1, true);
    return Table::insert(std::move(element));
  }

  // Makes sure `added` more elements go in without the table allocating. absl grows a table
  // only when no slot that never held an element is left; erased elements may leave such
  // holes, so each one counts as taken until the table is next rebuilt.
  void make_room(std::size_t added, bool doubling) {
    using absl::container_internal::CapacityToGrowth;
    const std::size_t capacity = this->capacity();
    if (capacity != 0 && this->size() + erased_ + added <= CapacityToGrowth(capacity)) return;
    std::size_t wanted = absl::container_internal::NormalizeCapacity(
        absl::container_internal::GrowthToLowerboundCapacity(this->size() + added));
    if (doubling && capacity != 0 && this->size() + added > CapacityToGrowth(capacity)) {
      wanted = std::max(wanted, capacity * 2 + 1);
    }
    regrow(wanted);
  }

  // absl's own resize rebuilds the table once its storage, allocated first, is there to
  // take: a throw leaves the table untouched. A larger table is asked of rehash(capacity),
  // and one of the least capacity for its elements of rehash(0), which also clears the holes
  // of erased elements. Any other capacity: a fresh table's storage is allocated in its
  // constructor, before it is a table to destroy, then the elements move over (which
  // allocates nothing) and the two swap.
  void regrow(std::size_t capacity) {
    using absl::container_internal::GrowthToLowerboundCapacity;
    using absl::container_internal::NormalizeCapacity;
    if (capacity > this->capacity()) {
      Stored stored(capacity);
      Table::rehash(capacity);
    } else if (!this->empty() &&
               capacity == NormalizeCapacity(GrowthToLowerboundCapacity(this->size()))) {
      Stored stored(capacity);
      Table::rehash(0);
    } else {
      Table fresh(capacity, this->hash_function(), this->key_eq(), this->get_allocator());
      fresh.merge(static_cast<Table&>(*this));
      Table::swap(fresh);
    }
    erased_ = 0;
  }

  // Storage for `capacity` slots, allocated as absl's resize will ask for it, and freed
  // again if the resize did not take it.
  class Stored {
    using Slot = typename Table::slot_type;
    struct alignas(alignof(Slot)) Unit {
      char bytes[alignof(Slot)];
    };

   public:
    explicit Stored(std::size_t capacity)
        : units_((absl::container_internal::AllocSize(capacity, sizeof(Slot), alignof(Slot)) +
                  sizeof(Unit) - 1) /
                 sizeof(Unit)) {
      growth_storage = {std::allocator<Unit>().allocate(units_), units_ * sizeof(Unit)};
    }
    ~Stored() {
      if (growth_storage.block != nullptr) {
        std::allocator<Unit>().deallocate(static_cast<Unit*>(growth_storage.block), units_);
        growth_storage = {};
      }
    }
    Stored(const Stored&) = delete;
    Stored& operator=(const Stored&) = delete;

   private:
    std::size_t units_;
  };

  std::size_t erased_ = 0;  // erased since the last rebuild: at most that many holes
};

template <class K, class V, class Hash = typename absl::flat_hash_map<K, V>::hasher,
          class Eq = typename absl::flat_hash_map<K, V, Hash>::key_equal>
using FlatHashMap =
    GrowthSafe<absl::flat_hash_map<K, V, Hash, Eq, GrowthAllocator<std::pair<const K, V>>>>;

template <class K, class Hash = typename absl::flat_hash_set<K>::hasher,
          class Eq = typename absl::flat_hash_set<K, Hash>::key_equal>
using FlatHashSet = GrowthSafe<absl::flat_hash_set<K, Hash, Eq, GrowthAllocator<K>>>;

}  // namespace palomint
