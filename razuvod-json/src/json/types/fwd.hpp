#pragma once

// For headers that only declare a type's `type_definition`:
//     static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);

namespace razuvod::json {

class TypeCatalogue;
class TypeDescription;

}  // namespace razuvod::json
