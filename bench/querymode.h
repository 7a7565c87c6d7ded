// The query half of the indexing benchmark: runs a query file against an index and prints per
// query the documents found and the p50 and p95 times. The query mode runs each query as the
// server runs a search: its query items through the query input parser, the native internal
// query (the linguistic analysis, then QUER, GETL and PURQ through the search engine's kernel
// session), the reply with the documents' ids. The direct form sends the runtime's internal
// query text to a kernel session of its own (QUER, GETL of every entry, PURQ).
//
// Query file: lines "ID<tab>KIND<tab>QUERY"; '#' lines and blank lines are skipped. QUERY uses a
// common boolean syntax: words, prefixes "word*", AND, OR, NOT (binary), parentheses, "phrases"
// and NEAR(words, n) (all the words, any order, at most n words between the first and the
// last); AND, OR and NOT are read strictly from left to right without precedence
// (a OR b AND c NOT d is ((a OR b) AND c) NOT d), and two operands side by side are joined with
// AND.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The internal query form of a query of the common syntax: words as "WC'<length>units'" and
// prefixes as masks "M'<length>units'" (the text in 2-byte units, a zero byte before each
// character, the trailing '*' of a prefix as the mask unit 0x0002; the length in bytes), AND '+',
// OR '|', NOT '^', every operation in parentheses; phrases as chains of "A0", NEAR(.., n) as "Nn".
// Answers "" and sets *why when the query can't be run: a NEAR distance outside 0-255, a word
// longer than 127 characters (its units would not fit the length byte), or a syntax fault.
// *inexact (when given) names what the form only comes near to (NEAR over three words or more),
// else "". `fold` writes the words' ASCII letters in lower case.
std::string kov_internal_query(const std::string &query, std::string *why, std::string *inexact = nullptr,
                               bool fold = false);

// The query items of a search request for a query of the common syntax (115 and 116, the CCSID
// 819 and language 6011, then the criteria): a word is an argument of one term, a prefix "w*" a
// term with the multiple mask '*', a phrase one term of its words; AND and OR are 130 and 140,
// "a NOT b" is a AND the negated argument b; each operation is a group (120) of its own; NEAR is
// the same-sentence proximity (190). Answers "" and sets *why when the query can't be run (a
// syntax fault, a NEAR distance outside 0-255, NOT before a group or NEAR). *inexact (when
// given) names what the items only come near to (every NEAR: the sentence knows no distance).
std::string kov_query_items(const std::string &query, std::string *why, std::string *inexact = nullptr);

struct KovQueryOptions {
  int runs = 20;
  bool fold = false;           // the index was built with case folded: query words folded too
  std::string oracleDir;       // "": none; else DIR/<id>.txt lists the paths a peer found
  const std::vector<std::string> *documentIds = nullptr; // id (path) of document n at [n]
};

// Runs every query of `queryFile` `runs` times against the index `indexId` (up to 8 characters)
// of master-table slot 1 (the process's directory resolver maps it) and prints the table and the
// median over the queries; a query the internal form only comes near to is marked '~', listed
// and left out of the medians. With an oracle directory each query is run once more, untimed,
// and the documents found only here and only by the peer are reported. Answers 0, or 1 when a
// query or the session failed (listed).
int kov_run_queries(const std::string &indexId, const std::string &queryFile, const KovQueryOptions &options);

class QSXSMEnvironment;
// The same over the native index `indexId` of the started environment, every query through the
// query input and the native internal query (the documents are the ids of the reply; `fold` and
// documentIds play no part: the analysis folds case itself).
// One query of the common syntax through the query input and the native internal query, once:
// the documents found as the reply counts them and the ids it lists; `failed` says why when the
// query could not be translated or run.
struct KovNativeOutcome {
  uint32_t found = 0;
  std::vector<std::string> documents;
  std::string failed;
};
KovNativeOutcome kov_native_search(QSXSMEnvironment &env, const std::string &indexId, const std::string &query);

int kov_run_native_queries(QSXSMEnvironment &env, const std::string &indexId, const std::string &queryFile,
                           const KovQueryOptions &options);
