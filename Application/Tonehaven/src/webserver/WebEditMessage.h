#pragma once
// The words of the parameter protocol spoken over "/ws": every message is one text message
// whose fields are joined by FIELD_SEPARATOR, the word first, then the parameter's address.
#include <string>

namespace WebEditMessage {

inline const std::string FIELD_SEPARATOR("\x1f");

// Requests (interface to application).
inline const std::string OP_R_REGISTPARAM("registparam");
inline const std::string OP_R_SETVALUE("setvalue");
inline const std::string OP_R_GETVALUE("getvalue");
inline const std::string OP_R_GETTYPE("gettype");
inline const std::string OP_R_GETMIN("getmin");
inline const std::string OP_R_GETMAX("getmax");

// Replies and pushes (application to interface).
inline const std::string OP_S_REGISTERED("registered");
inline const std::string OP_S_VALUE("value");
inline const std::string OP_S_TYPE("type");
inline const std::string OP_S_MIN("min");
inline const std::string OP_S_MAX("max");

// The type letters, by parameter type 0 to 6.
inline const std::string PTYPE_INTEGER("i");
inline const std::string PTYPE_FLOAT("f");
inline const std::string PTYPE_STRING("s");
inline const std::string PTYPE_STRINGSET("t");
inline const std::string PTYPE_STRINGLIST("l");
inline const std::string PTYPE_ONOFF("o");
inline const std::string PTYPE_EXECUTE("e");

}  // namespace WebEditMessage
