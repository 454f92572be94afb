# cmake -DOUT=file.zip -DMEMBERS=a;b;c -P zip_members.cmake, run in the folder
# the member names are relative to.
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${MEMBERS} FORMAT zip MTIME "2010-01-01 00:00:00 UTC")
