#include "textproto/product_id.h"

#include "expr/expression_parser.h"
#include "textproto/settings.h"

namespace textproto {

uint16_t ProductID::getPID(std::string_view value)
{
    try {
        return ExpressionParser::EvaluateAs<ExpressionParser::ValueKind::UInt16>(value);
    } catch (...) {
        // A device that reports garbage is as good as unknown.
        return settings::unknownProductId;
    }
}

uint16_t ProductID::fromModelName(std::string_view name)
{
    for (const auto& model : settings::zktModels)
        if (model.name == name)
            return model.productId;
    return settings::unknownProductId;
}

} // namespace textproto
