/* Runs the C header check; its result becomes the process exit status. */
int c_headers_check(void);

int main(void) { return c_headers_check(); }
