// The executable that builds the tests' shared precompiled header (see th_add_test); it is
// not a test.
int main() { return 0; }
