#include "lib/run.hpp"

int main(int argc, char** argv) { kelvo::run(argc, argv); }
