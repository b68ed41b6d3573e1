// Name lookups of the reader in constant time. Each index answers exactly what the walk of its
// list would: scenes of a hundred thousand names would otherwise take minutes to read.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "geometry/scene_object.h"
#include "scene/pattern.h"

namespace vantrel {

// A stored name as the walks compare it: up to its first NUL (a word may hold NUL bytes).
std::string_view name_key(const char* name);

// Pattern definitions by name. Of namesakes the one defined last applies, as the walk of the
// newest-first pattern list finds it; a redefinition is no error.
class PatternIndex {
  public:
    void add(const Pattern* definition);
    const Pattern* find(std::string_view name) const;

  private:
    std::unordered_map<std::string_view, const Pattern*> newest_;
};

// Named objects of one instance list, in the order of the pre-order walk (object, its
// children, its later siblings); of namesakes the first in that order applies. The walk is
// taken only as far as the lookups need, and resumed for a name not met yet, so no lookup
// costs more than the walk it replaces and a whole list is walked at most once.
class InstanceIndex {
  public:
    // The first object of `list` in pre-order named `name`, or null. A list other than the
    // last one asked about starts the index afresh (a BEGIN_INSTANCES block replaced it).
    SceneObject* find(SceneObject* list, std::string_view name);

  private:
    SceneObject* list_ = nullptr;
    std::unordered_map<std::string_view, SceneObject*> first_;
    // The rest of the walk: the next node of each list level entered, innermost last.
    std::vector<SceneObject*> pending_;
};

}  // namespace vantrel
