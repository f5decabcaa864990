#pragma once
// Class-name annotation of legacy-service values.
//
// The legacy platform service identifies the class of every object it receives by its member "__class".
// Before a typed legacy-service call sends an argument, the argument's value tree (made from registered
// records by the to-value walk of conversion.h) is annotated: every structure that stands for a record
// whose registered name is mapped to a legacy class name gets "__class" with that name, and the walk
// descends into the fields of such records.
//
//     Drex::LcdsClassNameMap names{{"MatchmakingLcdsGameDTO", "com.drexgames.platform.game.GameDTO"}};
//     Drex::AddLcdsClassNames(names, value, Drex::GetTypeRef(StaticType::Id<GameDTO>(), &registry));
#include <string>
#include <unordered_map>

#include "sdk/binding/binding_registry.h"
#include "sdk/binding/value.h"

namespace Drex {

// The member that carries the class name.
inline constexpr const char* kLcdsClassMember = "__class";

// Registered type name to legacy class name.
using LcdsClassNameMap = std::unordered_map<std::string, std::string, BindingNameHash>;

// Annotates value as an instance of the type that ref describes. Nothing happens when ref has no type
// record or the record's name is not mapped; then nothing inside value is visited either. For a vector
// reference every element of a collection is annotated, for a map reference every member of a structure;
// otherwise value itself (a value that is not a structure becomes one). An existing "__class" is
// overwritten, so annotating twice gives the tree of annotating once.
void AddLcdsClassNames(const LcdsClassNameMap& classNames, Value& value, const TypeRef& ref);

// The field walk: for each field of record, in registration order, whose member exists in value (whatever
// it holds), AddLcdsClassNames on that member with the field's type reference. Members are never created.
void AddLcdsClassNamesToFields(const LcdsClassNameMap& classNames, Value& value, const TypeInfo* record);

}  // namespace Drex
