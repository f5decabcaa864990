#pragma once
// Reading YAML into value trees.
//
// Drex::Yaml::Read turns one YAML document into a Drex::Value tree. libyaml's event parser tokenizes; this
// reader builds the tree from the events, types the scalars, resolves anchors and aliases and words every
// error with the line and column (counted from 1) where it happened. libyaml's own errors come through
// "YAML parser error: ..." with the parser's position as it reports it (counted from 0).
//
//     Drex::ValueResult r = Drex::Yaml::Read("queueId: 420\nnames: [a, b]\n");
//     if (!r.IsOk()) ... r.GetError() ...
//     r.value["queueId"].GetUnsigned();   // 420
//
// Untagged plain scalars are typed in this order: a null literal ("", "~", "null", "Null", "NULL") is
// empty; a number (the whole text read as by strtod, positive infinity excepted) is unsigned or signed when
// integral and in the 64-bit range of its sign, a float otherwise; a bool literal ("yes", "Off", ...) is a
// bool; anything else is a string. Quoted scalars are strings. The core tags !!str, !!int, !!float and !!bool
// force a type; every other tag is refused.
//
// The input is outside input: any bytes give a tree or an error. Nesting is limited to kMaxValueDepth
// containers, also through aliases, and alias expansion to kMaxAliasNodes values per document (with
// kMaxAliasLookups bounding the work of finding the aliased nodes).
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/binding/value.h"

namespace Drex::Yaml {

// The most values that aliases may add to one document (each alias adds the values of the node it
// copies); a document beyond it is refused rather than expanded ("billion laughs").
inline constexpr uint32_t kMaxAliasNodes = 1000000;

// The most lookup work that finding aliased nodes may take in one document: walking a step of the path
// from the root to an anchored node costs one unit plus the bytes of its key, and copying an anchored
// key's text anew costs its bytes. A step's node is remembered until a change of the tree may have moved
// it (a grown sequence above it, a repeated key), so a document pays for each path about once; only
// documents that keep invalidating long paths reach the limit.
inline constexpr uint32_t kMaxAliasLookups = 16000000;

// The whole text (by its length) is the input. One document per text; an empty text gives an empty value.
ValueResult Read(const std::string& text);

// True when, after any leading spaces (the space character only), the text begins with "---".
// A null text gives false.
bool LooksLikeYaml(const char* text);

// Types one scalar into target. tag is libyaml's resolved tag or null; text holds length bytes followed by
// a zero byte (as libyaml hands scalars over); quoted is true for single- and double-quoted scalars. A
// failure (an unsupported tag, a tagged number that does not convert) makes result fail, which drops the
// tree result holds: target must not be used after a failure when it lies in that tree.
void TypeScalar(ValueResult& result, Value& target, const char* tag, const char* text, size_t length,
                bool quoted);

// Sets target to true or false when text is one of the YAML 1.1 bool literals ("true", "yes", "on", "y",
// ... in their listed spellings); otherwise leaves target alone and returns false.
bool ReadBool(Value& target, const char* text);

}  // namespace Drex::Yaml
