/*
 * Hands the command line to xelb::app::Main, whose result becomes the exit status.
 */
#include "app/main.h"

int main(int argc, char** argv) { return xelb::app::Main(argc, argv); }
