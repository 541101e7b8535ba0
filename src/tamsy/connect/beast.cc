// Beast's and Asio's TLS functions, compiled once for the program and the
// test host: every unit is built with BOOST_BEAST_SEPARATE_COMPILATION and
// BOOST_ASIO_SEPARATE_COMPILATION, so their headers only declare them.
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
