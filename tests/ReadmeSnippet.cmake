# Checks that the README shows a snippet exactly as a test program compiles
# and runs it: the lines of SOURCE between "README: <NAME>, begin" and
# "README: <NAME>, end" must appear verbatim in README.
# Run by CTest as `cmake -DSOURCE=<file> -DREADME=<README.md> -DNAME=<name> -P ReadmeSnippet.cmake`.
file(READ ${SOURCE} source)
string(FIND "${source}" "README: ${NAME}, begin" begin)
string(FIND "${source}" "README: ${NAME}, end" end)
if(begin EQUAL -1 OR end EQUAL -1)
  message(FATAL_ERROR "${SOURCE} has no snippet '${NAME}'")
endif()
# From the line after the begin marker to the start of the end marker's line.
string(SUBSTRING "${source}" ${begin} -1 rest)
string(FIND "${rest}" "\n" newline)
math(EXPR first "${begin} + ${newline} + 1")
string(SUBSTRING "${source}" 0 ${end} upToEnd)
string(FIND "${upToEnd}" "\n" lastNewline REVERSE)
math(EXPR length "${lastNewline} + 1 - ${first}")
string(SUBSTRING "${source}" ${first} ${length} snippet)

file(READ ${README} readme)
string(FIND "${readme}" "${snippet}" found)
if(found EQUAL -1)
  message(FATAL_ERROR "README.md does not show the '${NAME}' snippet of ${SOURCE} as it is:\n${snippet}")
endif()
