// The pieces of the demonstration driver kovdemo that no administration tool has: the instance's
// service record and settings, the demonstration's document model, the search requests with
// attribute and thesaurus items, and the comparison of found identifiers with expected ones.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "programs/tools/toolsession.h"
#include "services/records/config.h"

// The document model of the demonstration: XML documents whose root element is "news", with the
// text sections title and body and the integer attribute section year.
extern const char kDemoModelName[];
std::vector<QSXToolModelSection> demoModelSections();

// The communication type of a word ("local", "pipes", "tcpip"); false for any other word.
bool demoCommType(const std::string &word, QSXCommType &type);

// Writes "kovsrv.dat" in `serverPath` (a directory path ending with '/') holding the one record
// of the service: the type, `tasks` workers started and at most `maxTasks`, the application id
// (port or socket name) and the server path itself as the instance path with its settings file
// "kovsrv.ini". A file that exists is replaced. Throws QSXException when it cannot be written.
void writeServiceRecord(const std::string &serverPath, QSXCommType type, const std::string &appId,
                        int tasks, int maxTasks);

// The text of the instance's settings file: the work directory inside the server path, the
// linguistic resource directory `nlpsPath` (where the n-gram thesaurus lives too) and, for the
// communication server, the TCP listener on the loopback address and short supervision pauses,
// so that a service starts and stops within seconds.
std::string demoSettingsText(const std::string &serverPath, const std::string &nlpsPath);
// Writes that text as "kovsrv.ini" of the server path (crash-safe rewrite); false on failure.
bool writeDemoSettings(const std::string &serverPath, const std::string &nlpsPath);

// Creates the instance's document models file "kovmodel.ini" in the server path, empty, unless
// it exists; the server adds the instance's models to it but never creates it. False on failure.
bool ensureInstanceModels(const std::string &serverPath);

// The items of a search for documents whose attribute section `section` of the model compares
// with `value`: 115, 116, 240 'S', 557, 195 'S', 196, 195 'E', 241 'S', the value item of the
// comparison (">=" 243, "<=" 244, ">" 245, "<" 246, "=" 242), 241 'E', 240 'E'. An unknown
// comparison gives an empty text.
std::string attributeRequest(const std::string &model, const std::string &section,
                             const std::string &comparison, const std::string &value,
                             uint16_t ccsid, uint16_t language);
// The items of a search for a thesaurus term: 227 with the thesaurus name, 228 with the depth,
// 115, 116, 200 'S', 224 (the relation name; no data for all relations), 211 with the term,
// 200 'E'.
std::string thesaurusRequest(const std::string &thesaurus, uint16_t depth,
                             const std::string &relation, const std::string &term,
                             uint16_t ccsid, uint16_t language);

// The identifiers of the "Document found" lines of a search's output, in their order (a rank
// "(n) " in front of an identifier is dropped).
std::vector<std::string> foundIdentifiers(const std::string &output);
// The identifiers of a blank- or comma-separated list ("-" alone: none).
std::vector<std::string> identifierList(const std::string &text);

// How found identifiers compare with the expected ones: equal as sets (duplicates count as a
// fault), or with `ordered` equal in order.
struct DemoVerdict {
  bool agree = false;
  std::string expected;  // the expected identifiers, sorted unless ordered, blank-separated
  std::string found;     // the found identifiers, the same way
};
DemoVerdict compareIdentifiers(const std::vector<std::string> &expected,
                               const std::vector<std::string> &found, bool ordered);
