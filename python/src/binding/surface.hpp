// The types of the generated class surface table (one row per class: methods,
// parameters, docs, getters, repr presence, registration order).
#pragma once

namespace tavelo::py {

struct SurfaceParam {
    const char* name;
    const char* default_text;  // nullptr: required
};

struct SurfaceMethod {
    const char* name;
    int flags;  // 0x4 no arguments, 0x3 arguments, 0x24 static without arguments
    const char* doc;
    const SurfaceParam* params;
    int nparams;
};

struct SurfaceGetter {
    const char* name;
    const char* doc;  // nullptr: none
};

struct SurfaceClass {
    const char* name;
    const char* doc;  // nullptr while the constructor signature is unknown
    const SurfaceParam* ctor_params;
    int nctor_params;
    const SurfaceMethod* methods;
    int nmethods;
    const SurfaceGetter* getters;
    int ngetters;
    bool has_repr;
    bool has_ctor;
    bool has_batch_fast;
};

enum class EntryKind { Version, Class, Function };

struct SurfaceEntry {
    const char* name;
    EntryKind kind;
    int class_index;
};

inline constexpr int SURFACE_FLAG_NOARGS = 0x4;
inline constexpr int SURFACE_FLAG_ARGS = 0x3;
inline constexpr int SURFACE_FLAG_STATIC_NOARGS = 0x24;

#include "surface_table.inc"

}  // namespace tavelo::py
