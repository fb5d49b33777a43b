// Everything a caller of the expression evaluator needs.
#pragma once

#include "expr/hashtable_entry.h"
#include "expr/operand.h"
#include "expr/operator_helper.h"
#include "expr/operators.h"
#include "expr/rpn_exception.h"
#include "expr/rpn_parser.h"
#include "expr/tokenizer.h"
#include "expr/typecast_helper.h"
#include "expr/value.h"
