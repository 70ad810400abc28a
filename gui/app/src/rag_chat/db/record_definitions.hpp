#pragma once

// The functions of the chat store's records, each derived from the record's one field list
// (json/record_form.hpp). Include from the records' .cpp files only.

#include <string_view>

#include "json/record_form.hpp"
#include "json/unit_enum_form.hpp"

namespace razuvod::app::rag_chat::db {

inline constexpr std::string_view DB_MODULE = "razuvod_lib::rag_chat::db";

}  // namespace razuvod::app::rag_chat::db

// A record that is only written: its writer, debug form and type definition.
#define RZ_RAG_CHAT_WRITTEN_RECORD(Type, FORM)                                    \
    json::TypeDescription Type::type_definition(json::TypeCatalogue& catalogue) { \
        return json::record_type_definition<FORM>(catalogue);                     \
    }                                                                             \
    void write_json(json::Writer& writer, const Type& value) {                    \
        json::write_record<FORM>(writer, value);                                  \
    }                                                                             \
    void write_debug(std::string& out, const Type& value) {                       \
        json::write_record_debug<FORM>(out, value);                               \
    }

// A record that is also read (IPC arguments, message columns).
#define RZ_RAG_CHAT_READ_RECORD(Type, FORM)                                     \
    RZ_RAG_CHAT_WRITTEN_RECORD(Type, FORM)                                      \
    json::ReadResult<Type> read_json(const json::Tree& value, json::As<Type>) { \
        return json::read_record<FORM>(value);                                  \
    }

// A read record that also reads straight from text and checks its written form (the message
// columns).
#define RZ_RAG_CHAT_TEXT_READ_RECORD(Type, FORM)                        \
    RZ_RAG_CHAT_READ_RECORD(Type, FORM)                                 \
    bool read_json_text(json::TextCursor& cursor, Type& value) {        \
        return json::read_record_text<FORM>(cursor, value);             \
    }                                                                   \
    bool check_written_text(json::WrittenScan& scan, json::As<Type>) { \
        return json::check_written_record<FORM>(scan);                  \
    }

// An enumeration written (and read) as the JSON texts of its form.
#define RZ_RAG_CHAT_UNIT_ENUM(Type, FORM, VARIANTS)                                         \
    void write_json(json::Writer& writer, Type value) {                                     \
        json::write_unit_variant(writer, FORM, static_cast<std::size_t>(value));            \
    }                                                                                       \
    json::ReadResult<Type> read_json(const json::Tree& value, json::As<Type>) {             \
        return static_cast<Type>(RZ_TRY(json::read_unit_variant(value, FORM)));             \
    }                                                                                       \
    void write_debug(std::string& out, Type value) {                                        \
        out += VARIANTS[static_cast<std::size_t>(value)].name;                              \
    }                                                                                       \
    json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<Type>) { \
        return json::unit_enum_type_definition<FORM>(catalogue);                            \
    }
