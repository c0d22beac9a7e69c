/*
 * Hands the command line to run, which does not return.
 */
#include "lib/run.hpp"

int main(int argc, char** argv) { kelvo::lib::run(argc, argv); }
