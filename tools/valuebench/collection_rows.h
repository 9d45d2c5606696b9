// The collection rows of the benchmark: the batch builders, the builders by
// single insertions and the readers of List, Set and Map, and the timed
// test of one (collection kind, element kind) pair. Each test runs against
// fresh in-memory stores. Single-threaded; the library may use threads
// inside.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "tools/valuebench/collection_tests.h"
#include "tools/valuebench/tables.h"
#include "tools/valuebench/values.h"
#include "tarn/tree/collection.h"
#include "tarn/value/value.h"

namespace tarn::valuebench {

// A pure function of the element index.
using createValueFn = Value (*)(uint64_t i);
using buildCollectionFn = Collection (*)(uint64_t count, createValueFn createFn);
using readCollectionFn = void (*)(const Collection& c);

// NewList / NewSet of createFn(0) .. createFn(count-1) in one call.
Collection buildList(uint64_t count, createValueFn createFn);
Collection buildSet(uint64_t count, createValueFn createFn);
// NewMap of createFn(0) .. createFn(2*count-1): entry m maps createFn(2m)
// to createFn(2m+1).
Collection buildMap(uint64_t count, createValueFn createFn);

// The same collections grown from empty by one Insert (List: at the end),
// Insert or Set per element (per pair for maps).
Collection buildListIncrementally(uint64_t count, createValueFn createFn);
Collection buildSetIncrementally(uint64_t count, createValueFn createFn);
Collection buildMapIncrementally(uint64_t count, createValueFn createFn);

// Visit every element with IterAll. Each raises when c is not of its kind.
void readList(const Collection& c);
void readSet(const Collection& c);
void readMap(const Collection& c);

// Indexed like collectionTypes and elementTypes (tables.h).
inline constexpr std::array<buildCollectionFn, kCollectionKinds> buildFns = {buildList, buildSet,
                                                                            buildMap};
inline constexpr std::array<buildCollectionFn, kCollectionKinds> buildIncrFns = {
    buildListIncrementally, buildSetIncrementally, buildMapIncrementally};
inline constexpr std::array<readCollectionFn, kCollectionKinds> readFns = {readList, readSet,
                                                                          readMap};
inline constexpr std::array<createValueFn, kElementKinds> valueFns = {createNumber, createString,
                                                                     createStruct};

// One report row: on a fresh MemoryStore, database and dataset "test",
// times building buildFns[collection](buildCount, valueFns[element]) and
// committing it (buildDuration), then the head lookup and the scan with
// readFns[collection] (readDuration); then, on another fresh store, times
// buildIncrFns[collection](insertCount, ...) and its commit (incrDuration).
// Raises when an index is out of range, when a commit returns an error, or
// when the head value is not a collection of the kind.
collectionDurations runCollectionRow(size_t collection, size_t element, uint64_t buildCount,
                                     uint64_t insertCount);

}  // namespace tarn::valuebench
