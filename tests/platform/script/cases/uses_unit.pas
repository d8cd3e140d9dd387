uses 'strutil.pas';

{$I inc_part.inc}

{$DEFINE FEATURE}
begin
  ShowMessage(Tagged('x') + ' ' + IntToStr(Calls));
  ShowMessage(IntToStr(Doubled(21)));
  {$IFDEF FEATURE}
  ShowMessage('feature on');
  {$ELSE}
  ShowMessage('feature off');
  {$ENDIF}
  {$IFNDEF MISSING}
  ShowMessage('missing not defined');
  {$ENDIF}
end.
