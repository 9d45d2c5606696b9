/*
 * Grows, prunes, counts and frees a tree whose nodes own their children. A node's children sit in
 * small_ or in large_, not both, and an empty large_ means small_ is in use. The walks keep their
 * own stacks, so a deep path costs heap, not call stack.
 */
#include "tarn/value/type_trie.h"

namespace tarn {

TypeTrie* TypeTrie::Traverse(uint32_t key) {
  if (large_.empty()) {
    for (auto& [k, child] : small_) {
      if (k == key) return child.get();
    }
    if (small_.size() < kLinearMax) {
      small_.emplace_back(key, std::make_unique<TypeTrie>());
      return small_.back().second.get();
    }
    // The ninth distinct key moves the eight children over. Only the owning pointers move, so node
    // addresses handed out earlier stay valid.
    for (auto& [k, child] : small_) large_.emplace(k, std::move(child));
    small_.clear();
  }
  auto& child = large_[key];
  if (!child) child = std::make_unique<TypeTrie>();
  return child.get();
}

void TypeTrie::Prune(absl::FunctionRef<bool(const Type*)> dead) {
  // Children before their parent: a node is pushed again, marked, after its
  // children, and drops its empty children when it comes up marked.
  std::vector<std::pair<TypeTrie*, bool>> stack{{this, false}};
  while (!stack.empty()) {
    auto [n, children_done] = stack.back();
    if (!children_done) {
      // Marked before the children are pushed, as a push may reallocate the stack and leave
      // references into it dangling.
      stack.back().second = true;
      n->ForEachChild([&stack](TypeTrie* c) { stack.emplace_back(c, false); });
      continue;
    }
    stack.pop_back();
    if (n->t != nullptr && dead(n->t)) n->t = nullptr;
    std::erase_if(n->small_, [](const auto& e) { return e.second->Empty(); });
    std::erase_if(n->large_, [](const auto& e) { return e.second->Empty(); });
  }
}

size_t TypeTrie::CountBelow() const {
  size_t n = 0;
  std::vector<const TypeTrie*> stack{this};
  while (!stack.empty()) {
    const TypeTrie* x = stack.back();
    stack.pop_back();
    x->ForEachChild([&](const TypeTrie* c) {
      n++;
      stack.push_back(c);
    });
  }
  return n;
}

TypeTrie::~TypeTrie() {
  std::vector<std::unique_ptr<TypeTrie>> pending;
  auto take = [&pending](TypeTrie& n) {
    for (auto& [k, child] : n.small_) pending.push_back(std::move(child));
    for (auto& [k, child] : n.large_) pending.push_back(std::move(child));
    n.small_.clear();
    n.large_.clear();
  };
  take(*this);
  while (!pending.empty()) {
    std::unique_ptr<TypeTrie> n = std::move(pending.back());
    pending.pop_back();
    // With its children moved out, n's own destructor finds nothing to descend into.
    take(*n);
  }
}

}  // namespace tarn
