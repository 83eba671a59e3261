# Connection settings of the two connections are fixed when the program is built.
# Override them on the cmake command line, e.g. -DQEL_DIRECTORY_HOST=dir.example.net
set(QEL_DIRECTORY_HOST "localhost" CACHE STRING "Directory database server (conQelMob)")
set(QEL_DIRECTORY_PORT "5432" CACHE STRING "Directory database port (0 means 5432)")
set(QEL_DIRECTORY_DATABASE "qel_mob" CACHE STRING "Directory database name")
set(QEL_COMPANY_HOST "localhost" CACHE STRING "Company database server before login (conQel)")
set(QEL_COMPANY_PORT "5432" CACHE STRING "Company database port before login")
set(QEL_COMPANY_DATABASE "qel1" CACHE STRING "Company database name before login")
set(QEL_DB_USER "qel" CACHE STRING "User name of both connections")
set(QEL_DB_PASSWORD "" CACHE STRING "Password of both connections (stored enciphered in the program)")
