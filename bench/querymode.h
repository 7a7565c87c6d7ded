// The query half of the indexing benchmark: runs a query file against an index through a kernel
// session of the search runtime and prints per query the documents found and the p50 and p95
// times of QUER, GETL of every entry and PURQ.
//
// Query file: lines "ID<tab>KIND<tab>QUERY"; '#' lines and blank lines are skipped. QUERY uses a
// common boolean syntax: words, prefixes "word*", AND, OR, NOT (binary), parentheses, "phrases"
// and NEAR(words, n); NOT binds tighter than AND, AND tighter than OR, and two operands side by
// side are joined with AND.
#pragma once
#include <string>

// The internal query form of a query of the common syntax: words as "WC'<length>word'", prefixes
// as masks "M'<length>word*'", AND '+', OR '|', NOT '^', every operation in parentheses. Answers
// "" and sets *why when the query can't be run: a phrase or NEAR (they wait for positional
// matching), a word longer than 254 bytes, or a syntax fault.
std::string kov_internal_query(const std::string &query, std::string *why);

// Runs every query of `queryFile` `runs` times against the index `indexId` (up to 8 characters)
// of master-table slot 1 (the process's directory resolver maps it) and prints the table and the
// median over the queries. Answers 0, or 1 when a query or the session failed (listed).
int kov_run_queries(const std::string &indexId, const std::string &queryFile, int runs);
