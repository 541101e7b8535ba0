// Asio's own functions, compiled once for the whole program: every unit is
// built with BOOST_ASIO_SEPARATE_COMPILATION, so the headers only declare them.
#include <boost/asio/impl/src.hpp>
