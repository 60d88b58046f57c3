// A library that loads but exports neither "kel_init" nor
// "sei_create_se_interface".
extern "C" __attribute__((visibility("default"))) int no_symbol_double_marker(void) { return 42; }
