/*
 * Builds the GraphQL request for one slug and writes it as a JSON body. The query text is rendered
 * from the field tables in `selection`: the variables that the fields use, then the nested
 * selection sets. build_my_query puts a copy of that text into an operation and attaches the slug
 * as a variable, so the text is the same for every slug. to_json then escapes the text, the slug
 * and the operation name into one string.
 */
#include "smashquery/operation.hpp"

#include <cstddef>
#include <span>
#include <string>

#include "smashquery/selection.hpp"

namespace smashquery {
namespace {

using selection::Argument;
using selection::Field;
using selection::Variable;

// Searches depth first: a field's own arguments, then its nested selection. An empty span yields
// false, which ends the recursion.
bool uses_variable(std::span<const Field> fields, std::string_view variable) {
    for (const Field& field : fields) {
        for (const Argument& argument : field.arguments) {
            const auto* used = std::get_if<Variable>(&argument.value);
            if (used != nullptr && used->name == variable) {
                return true;
            }
        }
        if (uses_variable(field.selection, variable)) {
            return true;
        }
    }
    return false;
}

void render_variable_definitions(std::string& out, std::span<const Field> root) {
    bool first = true;
    for (const auto& definition : selection::kMyQueryVariables) {
        // GraphQL rejects an operation that declares a variable it doesn't use.
        if (!uses_variable(root, definition.name)) {
            continue;
        }
        out += first ? "(" : ", ";
        first = false;
        out += '$';
        out += definition.name;
        out += ": ";
        out += definition.type;
        if (definition.required) {
            out += '!';
        }
    }
    // `first` is still true when no variable was written; then no parenthesis was opened.
    if (!first) {
        out += ')';
    }
}

void render_arguments(std::string& out, std::span<const Argument> arguments) {
    // GraphQL's grammar has no empty "()".
    if (arguments.empty()) {
        return;
    }
    out += '(';
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += arguments[i].name;
        out += ": ";
        if (const auto* variable = std::get_if<Variable>(&arguments[i].value)) {
            out += '$';
            out += variable->name;
        } else {
            // A value that is neither a Variable nor a bool makes std::get throw.
            out += std::get<bool>(arguments[i].value) ? "true" : "false";
        }
    }
    out += ')';
}

// `indent` is the indentation of the line that opens the set.
void render_selection(std::string& out, std::span<const Field> fields, std::size_t indent) {
    // A field without a selection is a leaf: its line ends here, without braces.
    if (fields.empty()) {
        out += '\n';
        return;
    }
    out += " {\n";
    for (const Field& field : fields) {
        // The root set has indent 0, so its fields get 2 spaces and their subfields 4.
        out.append(indent + 2, ' ');
        out += field.name;
        render_arguments(out, field.arguments);
        render_selection(out, field.selection, indent + 2);
    }
    out.append(indent, ' ');
    out += "}\n";
}

std::string render_document() {
    std::string out = "query ";
    out += selection::kOperationName;
    render_variable_definitions(out, selection::kMyQuery);
    render_selection(out, selection::kMyQuery, 0);
    return out;
}

const std::string& document() {
    // Rendered on the first call; threads that arrive meanwhile wait for it.
    static const std::string text = render_document();
    return text;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
        // control characters below.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0f];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

}  // namespace

MyQueryOperation build_my_query(std::string_view slug) {
    return MyQueryOperation{
        .query = document(),
        .variables = MyQueryVariables{.slug = slug},
        .operation_name = std::string(selection::kOperationName),
    };
}

std::string to_json(const MyQueryOperation& operation) {
    std::string body;
    // Only an estimate: escaping lengthens the text, for instance each newline becomes two bytes,
    // and the string then grows by itself.
    body.reserve(operation.query.size() + 128 +
                 (operation.variables.slug ? operation.variables.slug->size() : 0));
    body += R"({"query":)";
    append_json_string(body, operation.query);
    body += R"(,"variables":{"slug":)";
    // An absent slug is sent as null, an empty one as "".
    if (operation.variables.slug) {
        append_json_string(body, *operation.variables.slug);
    } else {
        body += "null";
    }
    body += '}';
    if (operation.operation_name) {
        body += R"(,"operationName":)";
        append_json_string(body, *operation.operation_name);
    }
    body += '}';
    return body;
}

}  // namespace smashquery
