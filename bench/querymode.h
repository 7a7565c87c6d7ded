// The query half of the indexing benchmark: runs a query file against an index through a kernel
// session of the search runtime and prints per query the documents found and the p50 and p95
// times of QUER, GETL of every entry and PURQ (the documents found as the result record counts
// them, and the entries the document list gave).
//
// Query file: lines "ID<tab>KIND<tab>QUERY"; '#' lines and blank lines are skipped. QUERY uses a
// common boolean syntax: words, prefixes "word*", AND, OR, NOT (binary), parentheses, "phrases"
// and NEAR(words, n) (all the words, any order, at most n words between the first and the
// last); AND, OR and NOT are read strictly from left to right without precedence
// (a OR b AND c NOT d is ((a OR b) AND c) NOT d), and two operands side by side are joined with
// AND.
#pragma once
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
