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
    for (auto& [k, child] : small_) large_.emplace(k, std::move(child));
    small_.clear();
  }
  auto& child = large_[key];
  if (!child) child = std::make_unique<TypeTrie>();
  return child.get();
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
    take(*n);
  }
}

}  // namespace tarn
