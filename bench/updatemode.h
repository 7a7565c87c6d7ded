// The update mode of the indexing benchmark: the corpus indexed through the real update run of a
// native index in a temporary instance (see updatemode.cpp).
#pragma once
#include <functional>
#include <string>

class QSXSMEnvironment;

struct KovUpdateOptions {
  // Copies of the corpus indexed as one (each under its own directory "c<k>/"): the memory
  // figure of n copies is held against the single corpus's.
  int copies = 1;
  // Section "LINGPREC" values; 0 keeps the default.
  unsigned long threshold = 0;
  unsigned long slice = 0;
  // "": none; else the index's data directory is copied there (created when missing) before the
  // instance goes, so that the files of two builds can be compared.
  std::string keepDir;
  // When set, run on the updated index (its id "BENCH") before the instance is removed, after
  // the figures were taken; its answer (0 or 1) joins the mode's.
  std::function<int(QSXSMEnvironment &env, const std::string &indexId)> afterUpdate;
};

// Creates the instance, the index and the queue, runs forcedUpdate in this process, prints the
// figures and removes the instance. 0, or 1 when a step failed (its message on stderr).
int kov_run_update_mode(const std::string &corpus, const KovUpdateOptions &options);
