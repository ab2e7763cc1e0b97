/*
 * Keeps the whole usage text in one constant and hands it out as a QString. dispatchHelp puts that
 * string into a result with code 0, so "help" needs neither a connection nor a first parameter.
 * The wording is independent of the dispatch table: a command word or an argument count that
 * changes there has to be changed here by hand.
 */
#include "parser/customfieldsadaptor.h"

namespace CFAdaptor {

namespace {

// The compiler joins the adjacent literals into one array, so each line needs its own "\n", or it
// runs into the next, and each inner quote needs a backslash. The order of the parameters shown
// here is the order the parser counts them in. For "get Servers Web host" the first parameter
// becomes "servers" and two arguments remain, which selects the read by document name; "get
// Servers host" leaves one and selects the read by template name; "get host" leaves none and reads
// a device field.
const char text[] =
    "tarnwell-cli - CLI tool to access and manage Tarnwell Agent Custom Fields.\n"
    "  --direct-out - optional modifier for Windows to force use 'stdout/stderr' instead of 'WriteConsoleW/WriteFile'. For e.g.: %TARNWELLCLI% --direct-out get <attribute name>\n"
    "\n"
    "Usage:\n"
    "  help - show this text\n"
    "  Device global / Role fields:\n"
    "    get <attribute name> - get value of the attribute with specified name\n"
    "    set <attribute name> \"<attribute value / comma-separated values list>\" - set value to the specified attribute (quotes required if you have spaces in value)\n"
    "        --stdin - optional modifier to use piped data. For e.g.: dir | %TARNWELLCLI% set --stdin <attribute name>\n"
    "    clear <attribute name> - clear value (represents as NULL)\n"
    "    options <attribute name> - get list of the valid values for attribute name (actual for drop-down and multi-select attributes)\n"
    "  Documentation fields read:\n"
    "    templates - get list of the templates, which has documents and attributes\n"
    "        --ids, --names - optional modifiers\n"
    "    documents \"<template id/name>\" - get list of the documents for template by id or name (quotes required)\n"
    "        --ids, --names - optional modifiers\n"
    "    get \"<template id/name>\" \"<document name>\" <attribute name> - get attribute from document by document name and template id/name (quotes required)\n"
    "    get \"<single template name>\" <attribute name> - get attribute from single document by template name (quotes required)\n"
    "  Documentation fields write:\n"
    "    org-set \"<template id/name>\" \"<document name>\" <attribute name> \"<attribute value / comma-separated values list>\" - set attribute to the specified document/attribute by document name and template id/name (quotes required)\n"
    "    org-set \"<single template name>\" <attribute name> \"<attribute value / comma-separated values list>\" - set attribute to single document/attribute by template name (quotes required)\n"
    "    org-clear \"<template id/name>\" \"<document name>\" <attribute name> - clear value of document by document name and template id/name (quotes required, represents as NULL)\n"
    "    org-clear \"<single template name>\" <attribute name> - clear value of single document by template name (quotes required, represents as NULL)\n"
    "    org-options \"<template id/name>\" \"<document name>\" <attribute name> - get list of the valid values for document attribute name by document name and template id/name (actual for drop-down and multi-select attributes)\n"
    "    org-options \"<single template name>\" <attribute name> - get list of the valid values for single document attribute name by template name (actual for drop-down and multi-select attributes)\n"
    "\n"
    "Output format:\n"
    "  exit codes: 0 - Success, 1 - Error\n"
    "    on success: exit with 0\n"
    "    on error:   exit with 1 and print error description\n"
    "  to read exit code: Win: 'echo %errorlevel%', Unix: 'echo $?'\n"
    "\n"
    "Attribute types:\n"
    "  CheckBox - Boolean type, acceptable values: 0, 1, true, false\n"
    "  Numeric - Integer type, values range from -2147483648 to 2147483647, supports Advanced Input filter settings\n"
    "  Decimal - Float type, values range from -9999999.999999 to 9999999.999999, supports Advanced Input filter settings\n"
    "  TextMultiLine, Text - regular string\n"
    "  TextEmail - regular string, should match basic RFC 5322 Email format (Latin letters in lower/upper cases, digits, @, _ and .)\n"
    "  TextIpAddress - regular string, should match IPv4 or IPv6 format, supports Advanced Input filter settings\n"
    "  TextPhone - regular string, should match E.164 phone number format\n"
    "  TextUrl - regular string, should be valid URL with 'scheme://' part\n"
    "  TextEncrypted - regular encrypted string, supports Advanced Input filter settings (write-only for Documentation)\n"
    "  DateTime - Integer seconds since start of Unix epoch or ISO format 'yyyy-MM-ddTHH:mm:ss' without TimeZone (UTC)\n"
    "  Date - Integer seconds since start of Unix epoch or ISO format 'yyyy-MM-dd'\n"
    "  Time - Integer seconds since start of the day (0-86400) or ISO format 'HH:mm:ss' without TimeZone (UTC)\n"
    "  MultiSelect - list of unique options (see <options> command)\n"
    "  MultiSelectNode, MultiSelectClient, MultiSelectClientLocation - (read-only by CLI) organization-related data\n"
    "  Dropdown - one unique option (see <options> command)\n"
    "  DropdownNode, DropdownClient, DropdownClientLocation - (read-only by CLI) organization-related data\n"
    "  Attachment - (read-only by CLI) JSON-object with information about file\n"
    "  WYSIWYG - JSON-object with HTML and TEXT content (image blob upload not supported by CLI)\n";

} // namespace

// Each call builds a new string from the constant array, so a caller may change its copy without
// touching the text others get.
QString helpText()
{
    // QLatin1String turns each byte into one character and stops at the terminating zero. The text
    // therefore has to stay ASCII: an accented letter saved as two UTF-8 bytes would be shown as
    // two wrong characters. An embedded zero byte would cut off the rest.
    return QLatin1String(text);
}

} // namespace CFAdaptor
