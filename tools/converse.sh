#!/bin/bash
# A short scripted conversation with a running server over its FIFOs in directory $1:
# the one-equation system 2·x = 4 (SetSize 1, SetRow, SetSolution, SetRightHandSide,
# SetFixedEquations, BuildSolver, Solve), then Stop. Prints the answer.
set -e
directory="$1"
trap '' PIPE # a server that has ended makes writes fail, not kill this script
exec 3>"$directory/KestrolinData" 4<"$directory/KestrolinResult"
int1='\x01\x00\x00\x00'
double0='\x00\x00\x00\x00\x00\x00\x00\x00'
double2='\x00\x00\x00\x00\x00\x00\x00\x40'
double4='\x00\x00\x00\x00\x00\x00\x10\x40'
printf "\x01$int1" >&3                              # SetSize 1
printf "\x02$int1$int1$int1$double2" >&3            # SetRow 1: column 1, value 2.0
printf "\x03$double0\x04$double4\x05\x00" >&3       # solution 0.0, right-hand side 4.0, not fixed
printf '\x06\x07' >&3                               # BuildSolver, Solve
answer=$(head -c 8 <&4 | od -A n -t f8 | tr -d ' ')
printf '\x00' >&3 || true                           # Stop
exec 3>&- 4<&-
if [ -n "$answer" ]; then
  echo "Answer: x1 = $answer (expected 2)"
else
  echo "No answer: the server ended the conversation (see its log)"
fi
