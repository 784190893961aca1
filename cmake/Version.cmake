# The program's own version: one place, read by the build and compiled into the program.
set(ZARNITH_VERSION 1.0.2.1)
