// The collection rows of the benchmark: the batch builders, the builders by
// single insertions and the readers of List, Set and Map, and the timed
// test of one (collection kind, element kind) pair. Each test runs against
// fresh in-memory stores. Single-threaded; the library may use threads
// inside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tarn/tree/collection.h"
#include "tarn/value/value.h"
#include "tools/valuebench/collection_tests.h"
#include "tools/valuebench/tables.h"
#include "tools/valuebench/values.h"

namespace tarn::valuebench {

// A pure function of the element index.
using CreateValueFn = Value (*)(uint64_t i);
using BuildCollectionFn = Collection (*)(uint64_t count, CreateValueFn create_fn);
using ReadCollectionFn = void (*)(const Collection& c);

// NewList / NewSet of create_fn(0) .. create_fn(count-1) in one call.
Collection BuildList(uint64_t count, CreateValueFn create_fn);
Collection BuildSet(uint64_t count, CreateValueFn create_fn);
// NewMap of create_fn(0) .. create_fn(2*count-1): entry m maps create_fn(2m)
// to create_fn(2m+1).
Collection BuildMap(uint64_t count, CreateValueFn create_fn);

// The same collections grown from empty by one Insert (List: at the end),
// Insert or Set per element (per pair for maps).
Collection BuildListIncrementally(uint64_t count, CreateValueFn create_fn);
Collection BuildSetIncrementally(uint64_t count, CreateValueFn create_fn);
Collection BuildMapIncrementally(uint64_t count, CreateValueFn create_fn);

// Visit every element with IterAll. Each raises when c is not of its kind.
void ReadList(const Collection& c);
void ReadSet(const Collection& c);
void ReadMap(const Collection& c);

// Indexed like kCollectionTypes and kElementTypes (tables.h).
inline constexpr std::array<BuildCollectionFn, kCollectionKinds> kBuildFns = {BuildList, BuildSet,
                                                                              BuildMap};
inline constexpr std::array<BuildCollectionFn, kCollectionKinds> kBuildIncrFns = {
    BuildListIncrementally, BuildSetIncrementally, BuildMapIncrementally};
inline constexpr std::array<ReadCollectionFn, kCollectionKinds> kReadFns = {ReadList, ReadSet,
                                                                            ReadMap};
inline constexpr std::array<CreateValueFn, kElementKinds> kValueFns = {CreateNumber, CreateString,
                                                                       CreateStruct};

// One report row: on a fresh MemoryStore, database and dataset "test",
// times building kBuildFns[collection](build_count, kValueFns[element]) and
// committing it (build_duration), then the head lookup and the scan with
// kReadFns[collection] (read_duration); then, on another fresh store, times
// kBuildIncrFns[collection](insert_count, ...) and its commit (incr_duration).
// Raises when an index is out of range, when a commit returns an error, or
// when the head value is not a collection of the kind.
CollectionDurations RunCollectionRow(size_t collection, size_t element, uint64_t build_count,
                                     uint64_t insert_count);

}  // namespace tarn::valuebench
