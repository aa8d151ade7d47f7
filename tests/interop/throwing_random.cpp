// Preloaded in front of libcrypto (LD_PRELOAD): RAND_bytes, which the SSH layer first calls for
// its key-exchange cookie, throws a value of no exception class, as a faulty library could. The
// program must end that as a panic, not abort.
extern "C" int RAND_bytes(unsigned char* /*buffer*/, int /*length*/) { throw 42; }
