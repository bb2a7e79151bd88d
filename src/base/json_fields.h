// A settings block's fields listed once, as a table of JSON keys and members,
// which drives both the writing and the reading of the block.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace vexa {

// A field with its own text form: `write` gives its JSON value, `read` takes
// it from the block's object under the field's key, and `check` says why a
// value cannot be taken (the rest of a sentence after the field's name), or
// null when it can.
template <class Block>
struct CustomJsonField {
    nlohmann::json (*write)(const Block& block);
    void (*read)(const nlohmann::json& object, const char* key, Block& block);
    const char* (*check)(const nlohmann::json& value);
};

template <class Block>
struct JsonField {
    const char* key;
    std::variant<bool Block::*, int32_t Block::*, uint64_t Block::*, float Block::*, double Block::*,
                 std::string Block::*, std::vector<std::string> Block::*, CustomJsonField<Block>>
        member;
};

// Writes every field of the table into `out` (floats as doubles).
template <class Block>
void writeJsonFields(const Block& block, std::span<const JsonField<Block>> fields, nlohmann::json& out) {
    for (const JsonField<Block>& field : fields) {
        std::visit(
            [&](const auto& member) {
                using Member = std::decay_t<decltype(member)>;
                if constexpr (std::is_same_v<Member, CustomJsonField<Block>>) {
                    out[field.key] = member.write(block);
                } else if constexpr (std::is_same_v<Member, float Block::*>) {
                    out[field.key] = static_cast<double>(block.*member);
                } else {
                    out[field.key] = block.*member;
                }
            },
            field.member);
    }
}

// Reads the fields in table order: `read(object, key, fallback)` gives a
// plain field's new value from its current one, and may throw to stop.
template <class Block, class Reader>
void readJsonFields(const nlohmann::json& object, std::span<const JsonField<Block>> fields, Block& block,
                    Reader&& read) {
    for (const JsonField<Block>& field : fields) {
        std::visit(
            [&](const auto& member) {
                using Member = std::decay_t<decltype(member)>;
                if constexpr (std::is_same_v<Member, CustomJsonField<Block>>) {
                    member.read(object, field.key, block);
                } else {
                    block.*member = read(object, field.key, block.*member);
                }
            },
            field.member);
    }
}

}  // namespace vexa
