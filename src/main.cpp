/*
 * Everything happens in zelk::run; falling off the end of main returns 0.
 */
#include "lib/startup.h"

int main() { zelk::run(); }
